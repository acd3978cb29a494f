#include "engine/foundation/app_logger.h"
#include "engine/foundation/text_normalizer.h"
#include "platform/log_sinks.h"

#include <gtest/gtest.h>
#include <vector>

namespace corvenna {
namespace {

namespace sinks = platform::log_sinks;

TEST(TextNormalizer, PassesEverythingThrough) {
    const auto& normalizer = TextNormalizer::shared();
    EXPECT_EQ(&normalizer, &TextNormalizer::shared());
    EXPECT_FALSE(normalizer.isNativeAvailable());
    EXPECT_FALSE(normalizer.isTnAvailable());
    for (const std::string text : {"twenty five dollars", "", "  spaced  \n"}) {
        EXPECT_EQ(normalizer.normalize(text), text);
        EXPECT_EQ(normalizer.tnNormalize(text), text);
        EXPECT_EQ(normalizer.normalizeSentence(text), text);
        EXPECT_EQ(normalizer.normalizeSentence(text, 4), text);
        EXPECT_EQ(normalizer.tnNormalizeSentence(text), text);
    }
    EXPECT_FALSE(normalizer.removeRule("five"));
    normalizer.clearRules();
    EXPECT_EQ(normalizer.version(), std::nullopt);

    ASRResult result{"twenty five", 0.8f, 2, 0.5, std::nullopt, std::nullopt, std::vector<std::string>{"x"},
                     std::nullopt};
    const ASRResult same = normalizer.normalize(result);
    EXPECT_EQ(same.text, "twenty five");
    EXPECT_EQ(same.confidence, 0.8f);
    EXPECT_EQ(same.ctcDetectedTerms, result.ctcDetectedTerms);
}

TEST(TextNormalizer, AddRuleWarnsEachTimeAndKeepsNoRule) {
    std::vector<sinks::SystemLogEntry> entries;
    sinks::ScopedSystemLogSink sink([&](const sinks::SystemLogEntry& entry) { entries.push_back(entry); });
    const auto saved = AppLogger::configuration();
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    AppLogger::setMirrorsToConsole(false);

    TextNormalizer::shared().addRule("twenty five", "25");
    TextNormalizer::shared().addRule("twenty five", "25");
    AppLogger::setMinimumLevel(saved.minimumLevel);
    AppLogger::setMirrorsToConsole(saved.mirrorsToConsole);

    ASSERT_EQ(entries.size(), 2U);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.type, sinks::SystemLogType::error);
        EXPECT_EQ(entry.category, "ITN");
        EXPECT_EQ(entry.message, "addRule ignored: NemoTextProcessing engine not linked");
    }
    EXPECT_EQ(TextNormalizer::shared().ruleCount(), 0);
}

} // namespace
} // namespace corvenna
