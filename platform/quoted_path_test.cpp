#include "platform/quoted_path.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(QuotedPath, PutsThePathAsWrittenBetweenDoubleQuotes) {
    struct Case {
        std::filesystem::path path;
        std::string expected;
    };
    const Case cases[] = {
        {"/home/ann/Recording.wav", "\"/home/ann/Recording.wav\""},
        {"relative/with space.m4a", "\"relative/with space.m4a\""},
        {"caf\xC3\xA9.wav", "\"caf\xC3\xA9.wav\""},
        {"", "\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quotedPath(c.path), c.expected);
}

} // namespace
} // namespace platform
