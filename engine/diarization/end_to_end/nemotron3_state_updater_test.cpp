#include "engine/diarization/end_to_end/nemotron3_state_updater.h"
#include "testing/failure_message.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

constexpr std::int64_t N = 8;
constexpr std::int64_t D = 512;

struct Output {
    std::vector<float> embeddings, predictions, highRes;
};

// A full-size model output of the given packed frames, every probability at p, embeddings numbered.
Output output(const Nemotron3Config& config, float p) {
    const std::int64_t packed = config.packedFrames();
    Output out;
    out.embeddings.assign(static_cast<std::size_t>(config.chunkEncFrames() * D), 0.0f);
    for (std::int64_t f = 0; f < config.chunkEncFrames(); ++f)
        out.embeddings[static_cast<std::size_t>(f * D)] = static_cast<float>(f);
    out.predictions.assign(static_cast<std::size_t>(packed * N), p);
    out.highRes.assign(static_cast<std::size_t>(packed * 8 * N), p);
    return out;
}

Nemotron3ChunkResult feed(const Nemotron3StateUpdater& updater, Nemotron3StreamingState& state,
                          const Nemotron3Config& config, std::int64_t encLength, std::int64_t rc,
                          float p = 0.9f) {
    const auto out = output(config, p);
    return updater.update(state, out.embeddings, encLength, out.predictions, out.highRes, 0, rc);
}

TEST(Nemotron3StateUpdater, FastPresetFillsSpillsAndCompresses) {
    const auto config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, std::vector<float>(512, -1.0f));
    Nemotron3StreamingState state(config);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(feed(updater, state, config, 13, 4).frameCount, 72);
    EXPECT_EQ(state.fifoLength, 36);
    EXPECT_EQ(state.spkcacheLength, 0);
    feed(updater, state, config, 13, 4);
    EXPECT_EQ(state.fifoLength, 5);
    EXPECT_EQ(state.spkcacheLength, 40);
    int spills = 1;
    while (!state.spkcacheCompressed) {
        feed(updater, state, config, 13, 4);
        if (state.fifoLength < 9)
            ++spills;
    }
    EXPECT_EQ(spills, 7);
    EXPECT_EQ(state.spkcacheLength, 264);
    EXPECT_EQ(state.spkcache.size(), std::size_t{264 * D});
}

TEST(Nemotron3StateUpdater, ShortAndEmptyCores) {
    const auto config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, std::vector<float>(512, -1.0f));
    Nemotron3StreamingState state(config);
    EXPECT_EQ(feed(updater, state, config, 3, 4).frameCount, 24);
    EXPECT_EQ(state.fifoLength, 3);
    // A full core with one right-context frame: that frame counts with the core.
    const auto wide = feed(updater, state, config, 10, 1);
    EXPECT_EQ(wide.frameCount, 80);
    EXPECT_EQ(state.fifoLength, 13);
    // No core: the whole FIFO moves into the cache.
    const auto empty = feed(updater, state, config, 0, 4);
    EXPECT_EQ(empty.frameCount, 0);
    EXPECT_TRUE(empty.probabilities.empty());
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 13);
    EXPECT_EQ(state.fifo[0], 0.0f);
}

TEST(Nemotron3StateUpdater, ResultsComeFromTheHighRateRowsAfterTheLeftContext) {
    const auto config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, std::vector<float>(512, -1.0f));
    Nemotron3StreamingState state(config);
    feed(updater, state, config, 13, 4); // the FIFO holds 9 rows
    auto out = output(config, 0.0f);
    for (std::int64_t row = 0; row < 8 * (9 + 9); ++row)
        out.highRes[static_cast<std::size_t>(row * N)] = row >= 8 * 9 ? 1.0f : 0.5f;
    const auto result = updater.update(state, out.embeddings, 13, out.predictions, out.highRes, 0, 4);
    ASSERT_EQ(result.frameCount, 72);
    EXPECT_EQ(result.probabilities[0], 1.0f);
    EXPECT_EQ(result.probabilities[71 * N], 1.0f);
}

TEST(Nemotron3StateUpdater, ASilentSpeakerKeepsOnlyItsSilenceSlot) {
    const auto config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, std::vector<float>(512, -1.0f));
    Nemotron3StreamingState state(config);
    // Speaker 0 everywhere, the others never above 0.5.
    while (!state.spkcacheCompressed) {
        auto out = output(config, 0.1f);
        for (std::size_t i = 0; i < out.predictions.size(); i += N)
            out.predictions[i] = 0.9f;
        updater.update(state, out.embeddings, 13, out.predictions, out.highRes, 0, 4);
    }
    int silence = 0;
    for (int slot = 0; slot < 264; ++slot)
        silence += state.spkcache[static_cast<std::size_t>(slot * D + 1)] == -1.0f;
    // Every speaker's one silence slot is chosen; speaker 0 fills the rest.
    EXPECT_EQ(silence, 8);
    EXPECT_EQ(state.spkcachePreds[static_cast<std::size_t>(263 * N)], 0.0f);
}

TEST(Nemotron3StateUpdater, OutputsShorterThanThePackedRowsAreRefused) {
    const auto config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, std::vector<float>(512, -1.0f));
    Nemotron3StreamingState state(config);
    feed(updater, state, config, 13, 4);
    auto out = output(config, 0.5f);
    out.predictions.resize(10 * N);
    EXPECT_EQ(
        testing_support::failureMessage(
            [&] { updater.update(state, out.embeddings, 13, out.predictions, out.highRes, 0, 4); }),
        "Nemotron 3 diarization inference failed: The model output covers fewer than the 18 packed frames of "
        "this chunk");
    EXPECT_EQ(state.fifoLength, 9);
    EXPECT_THROW(
        updater.update(state, out.embeddings, 13, output(config, 0.5f).predictions, out.highRes, 14, 0),
        Nemotron3Error);
}

TEST(Nemotron3StateUpdater, Scores) {
    const Nemotron3StateUpdater updater(Nemotron3Config::fast(), {});
    std::vector<float> row(8, 0.0f);
    row[0] = 0.8f;
    const auto scores = updater.logPredScores(row);
    // ln 0.8 − ln 0.25 + ln 0.25 + 7 ln 1 + ln 2 = ln 1.6
    EXPECT_NEAR(scores[0], std::log(1.6f), 1e-6);
}

} // namespace
} // namespace corvenna
