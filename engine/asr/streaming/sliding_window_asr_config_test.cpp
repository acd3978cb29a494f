#include "engine/asr/streaming/sliding_window_asr_config.h"
#include "engine/asr/streaming/sliding_window_asr_error.h"
#include "engine/asr/streaming/sliding_window_transcription_update.h"

#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

namespace corvenna {
namespace {

TEST(SlidingWindowAsrConfig, Presets) {
    struct Case {
        SlidingWindowAsrConfig config;
        double hypothesis;
        double threshold;
    };
    for (const Case& c : {Case{SlidingWindowAsrConfig::defaults(), 2.0, 0.85},
                          Case{SlidingWindowAsrConfig::streaming(), 1.0, 0.8}}) {
        EXPECT_EQ(c.config.chunkSeconds, 11.0);
        EXPECT_EQ(c.config.hypothesisChunkSeconds, c.hypothesis);
        EXPECT_EQ(c.config.leftContextSeconds, 2.0);
        EXPECT_EQ(c.config.rightContextSeconds, 2.0);
        EXPECT_EQ(c.config.minContextForConfirmation, 10.0);
        EXPECT_EQ(c.config.confirmationThreshold, c.threshold);
        EXPECT_FALSE(c.config.tdtConfig);
        EXPECT_FALSE(c.config.language);
        EXPECT_EQ(c.config.windowSamples(), 240000);
        EXPECT_NO_THROW(c.config.validate());
    }
}

TEST(SlidingWindowAsrConfig, CustomHypothesisIsHalfTheChunkUpToOneSecond) {
    struct Case {
        double chunk;
        double hypothesis;
    };
    for (const Case& c :
         {Case{4.0, 1.0}, Case{1.5, 0.75}, Case{std::numeric_limits<double>::quiet_NaN(), 1.0}}) {
        const auto config = SlidingWindowAsrConfig::custom(c.chunk, 0.9);
        EXPECT_EQ(config.hypothesisChunkSeconds, c.hypothesis) << c.chunk;
        EXPECT_EQ(config.confirmationThreshold, 0.9);
        EXPECT_EQ(config.leftContextSeconds, 2.0);
        EXPECT_EQ(config.minContextForConfirmation, 10.0);
    }
}

TEST(SlidingWindowAsrConfig, ValidationMessages) {
    struct Case {
        double left;
        double chunk;
        double right;
        const char* message; // empty: valid
    };
    const Case cases[] = {
        {2.0, 12.0, 2.0,
         "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 "
         "samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
        {2.5, 10.0, 2.0, ""},
        {0.0, 15.0, 0.0, ""},
        {2.0, 0.00001, 2.0,
         "Invalid configuration: chunkSeconds must be at least one sample at 16 kHz, not 1e-05"},
        {2.0, std::numeric_limits<double>::infinity(), 2.0,
         "Invalid configuration: chunkSeconds must be a finite number of seconds from 0 to 1e9, not inf"},
        {-1.0, 11.0, 2.0,
         "Invalid configuration: leftContextSeconds must be a finite number of seconds from 0 to 1e9, not "
         "-1.0"},
        {2.0, 11.0, std::numeric_limits<double>::quiet_NaN(),
         "Invalid configuration: rightContextSeconds must be a finite number of seconds from 0 to 1e9, not "
         "nan"},
    };
    for (const Case& c : cases) {
        SlidingWindowAsrConfig config;
        config.leftContextSeconds = c.left;
        config.chunkSeconds = c.chunk;
        config.rightContextSeconds = c.right;
        const std::string expected = c.message;
        if (expected.empty()) {
            EXPECT_NO_THROW(config.validate());
            continue;
        }
        try {
            config.validate();
            ADD_FAILURE() << expected;
        } catch (const SlidingWindowAsrError& error) {
            EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
            EXPECT_EQ(std::string(error.what()), expected);
        }
    }
}

TEST(SlidingWindowAsrConfig, ComparesTruncatedSampleCounts) {
    SlidingWindowAsrConfig config;
    config.leftContextSeconds = 2.00003; // 32000.48 samples, truncated to 32000
    config.chunkSeconds = 11.0;
    config.rightContextSeconds = 2.00003;
    EXPECT_EQ(config.windowSamples(), 240000);
    EXPECT_NO_THROW(config.validate());
}

TEST(SlidingWindowAsrConfig, BatchSettingsFollowTheTdtSettings) {
    const ASRConfig plain = SlidingWindowAsrConfig::defaults().asrConfig();
    const ASRConfig& reference = ASRConfig::defaults();
    EXPECT_EQ(plain.sampleRate(), reference.sampleRate());
    EXPECT_EQ(plain.encoderHiddenSize(), 1024);
    EXPECT_EQ(plain.parallelChunkConcurrency(), 4);
    EXPECT_TRUE(plain.streamingEnabled());
    EXPECT_EQ(plain.streamingThreshold(), 480000);
    EXPECT_FALSE(plain.melChunkContextOverride());
    EXPECT_FALSE(plain.dualDecodeArbitration());
    EXPECT_TRUE(plain.seamGapRepair());
    EXPECT_EQ(plain.seamGapRepairMinGapSeconds(), 1.5);
    EXPECT_EQ(plain.tdtConfig().maxSymbolsPerStep, TdtConfig::defaults().maxSymbolsPerStep);

    TdtConfig tdt;
    tdt.maxSymbolsPerStep = 3;
    const auto tuned = SlidingWindowAsrConfig::defaults().applying(tdt);
    EXPECT_EQ(tuned.asrConfig().tdtConfig().maxSymbolsPerStep, 3);
    EXPECT_EQ(tuned.asrConfig().encoderHiddenSize(), 1024);
    EXPECT_EQ(tuned.applying(Language::german).language, Language::german);
    EXPECT_EQ(tuned.applying(Language::german).applying(std::nullopt).language, std::nullopt);
}

TEST(SlidingWindowAsrError, Descriptions) {
    const auto underlying = std::make_exception_ptr(std::runtime_error("boom"));
    struct Case {
        SlidingWindowAsrError error;
        const char* description;
        const char* debug;
    };
    const Case cases[] = {
        {SlidingWindowAsrError::streamAlreadyExists(AudioSource::system),
         "A stream already exists for source: system", "streamAlreadyExists(system)"},
        {SlidingWindowAsrError::audioBufferProcessingFailed(underlying),
         "Audio buffer processing failed: boom", "audioBufferProcessingFailed(boom)"},
        {SlidingWindowAsrError::audioConversionFailed(underlying), "Audio conversion failed: boom",
         "audioConversionFailed(boom)"},
        {SlidingWindowAsrError::modelProcessingFailed(underlying), "Model processing failed: boom",
         "modelProcessingFailed(boom)"},
        {SlidingWindowAsrError::invalidConfiguration("x"), "Invalid configuration: x",
         "invalidConfiguration(x)"},
        {SlidingWindowAsrError::modelsNotLoaded(), "ASR models have not been loaded", "modelsNotLoaded"},
        {SlidingWindowAsrError::bufferOverflow(), "Audio buffer overflow occurred", "bufferOverflow"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(c.error.what()), c.description);
        EXPECT_EQ(c.error.debugDescription(), c.debug);
    }
}

TEST(SlidingWindowTranscriptionUpdate, TokensFollowTheTimings) {
    SlidingWindowTranscriptionUpdate update;
    EXPECT_TRUE(update.tokens().empty());
    EXPECT_FALSE(update.ctcDetectedTerms);
    EXPECT_FALSE(update.ctcAppliedTerms);
    update.tokenTimings = {TokenTiming{" the", 5, 0.0, 0.08, 0.9f}, TokenTiming{" cat", 6, 0.08, 0.16, 0.9f}};
    EXPECT_EQ(update.tokens(), (std::vector<std::string>{" the", " cat"}));
}

} // namespace
} // namespace corvenna
