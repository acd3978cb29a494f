#include "engine/models/progress_emitter.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

std::vector<double> drain(ProgressStream& stream) {
    std::vector<double> values;
    while (auto value = stream.next())
        values.push_back(*value);
    return values;
}

TEST(ProgressEmitter, OneSessionFromZeroToOne) {
    ProgressEmitter emitter;
    emitter.report(0.3); // no session: dropped
    auto stream = emitter.ensureSession();
    EXPECT_EQ(emitter.ensureSession(), stream);
    emitter.report(-0.2);
    emitter.report(0.5);
    emitter.report(1.7);
    emitter.finishSession();
    emitter.finishSession(); // nothing without a session
    EXPECT_EQ(drain(*stream), (std::vector<double>{0.0, 0.0, 0.5, 1.0, 1.0}));
    EXPECT_FALSE(emitter.isActive());

    auto next = emitter.ensureSession();
    EXPECT_NE(next, stream);
    EXPECT_EQ(next->next(), 0.0);
}

TEST(ProgressEmitter, FailedSessionEndsWithTheErrorAndNoOne) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    emitter.report(0.25);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("decoder failed")));
    EXPECT_EQ(stream->next(), 0.0);
    EXPECT_EQ(stream->next(), 0.25);
    EXPECT_THROW(
        {
            try {
                stream->next();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "decoder failed");
                throw;
            }
        },
        std::runtime_error);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("again"))); // nothing visible
    EXPECT_FALSE(emitter.isActive());
}

TEST(ProgressEmitter, ConsumerOnAnotherThreadSeesEveryValue) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    std::vector<double> seen;
    std::thread consumer([&] { seen = drain(*stream); });
    for (int i = 1; i < 100; ++i)
        emitter.report(i / 100.0);
    emitter.finishSession();
    consumer.join();
    ASSERT_EQ(seen.size(), 101u);
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen[50], 0.5);
    EXPECT_EQ(seen.back(), 1.0);
}

} // namespace
} // namespace corvenna
