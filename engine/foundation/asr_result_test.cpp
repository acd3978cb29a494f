#include "engine/foundation/asr_result.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::Json;
using platform::parseJson;
using platform::writeJson;

ASRResult fullResult() {
    ASRResult result{"Hello world.", 0.9f, 3.5, 0.25, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    result.tokenTimings =
        std::vector<TokenTiming>{{"▁Hello", 17, 0.0, 0.16, 0.95f}, {" world.", 18, 0.24, 0.4, 0.5f}};
    result.performanceMetrics = ASRPerformanceMetrics{0.01, 0.125, 0.0625, 0.25, 14.0f, 512.5f, std::nullopt};
    result.ctcDetectedTerms = std::vector<std::string>{"Corvenna", "Harrowmere"};
    result.ctcAppliedTerms = std::vector<std::string>{"Corvenna"};
    return result;
}

TEST(ASRResult, WithoutOptionalsEncodesFourKeys) {
    const ASRResult result{"hi", 0.9f, 60, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(writeJson(result.toJson()),
              R"({"confidence":0.9,"duration":60,"processingTime":2,"text":"hi"})");

    const auto decoded = ASRResult::fromJson(parseJson(writeJson(result.toJson())), "result");
    EXPECT_EQ(decoded.text, "hi");
    EXPECT_FLOAT_EQ(decoded.confidence, 0.9f);
    EXPECT_FALSE(decoded.tokenTimings);
    EXPECT_FALSE(decoded.performanceMetrics);
    EXPECT_FALSE(decoded.ctcDetectedTerms);
    EXPECT_FALSE(decoded.ctcAppliedTerms);
}

TEST(ASRResult, RoundTripsEveryField) {
    const ASRResult original = fullResult();
    const ASRResult decoded = ASRResult::fromJson(parseJson(writeJson(original.toJson())), "result");
    EXPECT_EQ(decoded.text, original.text);
    EXPECT_EQ(decoded.confidence, original.confidence);
    EXPECT_EQ(decoded.duration, original.duration);
    EXPECT_EQ(decoded.processingTime, original.processingTime);
    ASSERT_TRUE(decoded.tokenTimings);
    ASSERT_EQ(decoded.tokenTimings->size(), 2U);
    EXPECT_EQ((*decoded.tokenTimings)[1].token, " world.");
    EXPECT_EQ((*decoded.tokenTimings)[1].tokenId, 18);
    EXPECT_EQ((*decoded.tokenTimings)[1].startTime, 0.24);
    EXPECT_EQ((*decoded.tokenTimings)[1].endTime, 0.4);
    EXPECT_EQ((*decoded.tokenTimings)[0].confidence, 0.95f);
    ASSERT_TRUE(decoded.performanceMetrics);
    EXPECT_EQ(decoded.performanceMetrics->encoderTime, 0.125);
    EXPECT_EQ(decoded.performanceMetrics->peakMemoryMB, 512.5f);
    EXPECT_FALSE(decoded.performanceMetrics->gpuUtilization);
    EXPECT_EQ(decoded.ctcDetectedTerms, original.ctcDetectedTerms);
    EXPECT_EQ(decoded.ctcAppliedTerms, original.ctcAppliedTerms);

    const Json json = original.toJson();
    EXPECT_EQ(json["tokenTimings"][0]["confidence"].get<double>(), 0.95);
    EXPECT_FALSE(json["performanceMetrics"].contains("gpuUtilization"));
}

TEST(ASRResult, DecodingRequiresTheRequiredKeysWithTheirTypes) {
    struct Case {
        const char* json;
        const char* name;
    };
    const Case failures[] = {
        {R"({"confidence":1,"duration":1,"processingTime":1})", "text missing"},
        {R"({"text":"a","duration":1,"processingTime":1})", "confidence missing"},
        {R"({"text":"a","confidence":"high","duration":1,"processingTime":1})", "confidence as text"},
        {R"({"text":null,"confidence":1,"duration":1,"processingTime":1})", "text null"},
        {R"({"text":"a","confidence":1,"duration":1,"processingTime":1,"tokenTimings":[{"token":"a"}]})",
         "token timing without its fields"},
        {R"({"text":"a","confidence":1,"duration":1,"processingTime":1,"tokenTimings":[{"token":"a","tokenId":1.5,)"
         R"("startTime":0,"endTime":1,"confidence":1}]})",
         "fractional token id"},
        {R"({"text":"a","confidence":1,"duration":1,"processingTime":1,"performanceMetrics":{"rtfx":1}})",
         "metrics without their fields"},
        {R"(["text"])", "not an object"},
    };
    for (const auto& c : failures) {
        EXPECT_THROW(ASRResult::fromJson(parseJson(c.json), "result"), platform::JsonDecodeError) << c.name;
    }

    const auto decoded = ASRResult::fromJson(
        parseJson(
            R"({"text":"a","confidence":1,"duration":2,"processingTime":1,"extra":true,"ctcAppliedTerms":null})"),
        "result");
    EXPECT_EQ(decoded.text, "a");
    EXPECT_FALSE(decoded.ctcAppliedTerms);
}

TEST(ASRResult, RealTimeFactor) {
    struct Case {
        double duration;
        double processingTime;
        float rtfx;
    };
    const Case cases[] = {{60, 2, 30.0f}, {1, 4, 0.25f}, {60, 0, INFINITY}};
    for (const auto& c : cases) {
        const ASRResult result{"", 1, c.duration, c.processingTime, {}, {}, {}, {}};
        EXPECT_EQ(result.rtfx(), c.rtfx) << c.duration << "/" << c.processingTime;
    }
    EXPECT_TRUE(std::isnan(ASRResult{"", 1, 0, 0, {}, {}, {}, {}}.rtfx()));
}

TEST(ASRResult, RescoringReplacesTextAndTermListsOnly) {
    const ASRResult original = fullResult();
    const ASRResult cleared = original.withRescoring("Hello Corvenna.", std::nullopt, std::nullopt);
    EXPECT_EQ(cleared.text, "Hello Corvenna.");
    EXPECT_FALSE(cleared.ctcDetectedTerms);
    EXPECT_FALSE(cleared.ctcAppliedTerms);
    EXPECT_EQ(cleared.confidence, original.confidence);
    EXPECT_EQ(cleared.duration, original.duration);
    EXPECT_EQ(cleared.processingTime, original.processingTime);
    ASSERT_TRUE(cleared.tokenTimings);
    EXPECT_EQ(cleared.tokenTimings->size(), 2U);
    EXPECT_TRUE(cleared.performanceMetrics);
    EXPECT_EQ(original.text, "Hello world.");

    const ASRResult replaced =
        original.withRescoring("x", std::vector<std::string>{"a"}, std::vector<std::string>{});
    EXPECT_EQ(replaced.ctcDetectedTerms, std::vector<std::string>{"a"});
    EXPECT_EQ(replaced.ctcAppliedTerms, std::vector<std::string>{});
}

TEST(ASRPerformanceMetrics, SummaryLines) {
    ASRPerformanceMetrics metrics{0.0125, 1.5, 0.25, 2.0, 29.96f, 812.25f, std::nullopt};
    EXPECT_EQ(metrics.summary(), "Performance Metrics:\n"
                                 "- Preprocessor: 0.013s\n"
                                 "- Encoder: 1.500s\n"
                                 "- Decoder: 0.250s\n"
                                 "- Total: 2.000s\n"
                                 "- RTFx: 30.0x real-time\n"
                                 "- Peak Memory: 812.2 MB\n"
                                 "- GPU Utilization: N/A");
    metrics.gpuUtilization = 41.25f;
    EXPECT_TRUE(metrics.summary().ends_with("\n- GPU Utilization: 41.2%"));

    const auto decoded = ASRPerformanceMetrics::fromJson(
        parseJson(R"({"preprocessorTime":0,"encoderTime":0,"decoderTime":0,"totalProcessingTime":0,"rtfx":0,)"
                  R"("peakMemoryMB":0})"),
        "metrics");
    EXPECT_FALSE(decoded.gpuUtilization);
    EXPECT_TRUE(decoded.summary().ends_with("- GPU Utilization: N/A"));
}

} // namespace
} // namespace corvenna
