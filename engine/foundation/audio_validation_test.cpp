#include "engine/foundation/asr_error.h"
#include "engine/foundation/audio_validation.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

std::vector<float> tone(std::size_t n, float amplitude) {
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] =
            amplitude * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
    return samples;
}

TEST(AudioValidation, ReportsShortEmptyAndSilentAudio) {
    const std::string tooShort = "Audio too short (minimum 1 second)";
    const std::string noData = "No audio data";
    const std::string quiet = "Audio too quiet or silent";
    struct Case {
        std::string name;
        std::vector<float> samples;
        AudioValidationResult expected;
    };
    const std::vector<Case> cases{
        {"half a second of a loud tone", tone(8000, 0.5f), {false, 0.5f, {tooShort}}},
        {"one second of zeros", std::vector<float>(16000, 0.0f), {false, 1.0f, {quiet}}},
        {"nothing at all", {}, {false, 0.0f, {tooShort, noData, quiet}}},
        {"short and quiet", tone(1600, 0.001f), {false, 0.1f, {tooShort, quiet}}},
        {"two seconds of speech level", tone(32000, 0.1f), {true, 2.0f, {}}},
        {"just above the RMS threshold", std::vector<float>(16000, 0.0101f), {true, 1.0f, {}}},
        {"just below it", std::vector<float>(16000, 0.0099f), {false, 1.0f, {quiet}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioValidation::validateAudio(c.samples), c.expected);
    }
}

TEST(AudioValidation, AcceptsOnlyFiniteEmbeddingsWithANormAboveOneTenth) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string name;
        std::vector<float> embedding;
        bool valid;
    };
    const std::vector<Case> cases{
        {"empty", {}, false},
        {"norm about 0.0707", {0.05f, 0.05f}, false},
        {"norm 0.5", {0.3f, 0.4f}, true},
        {"norm exactly 0.1 is not enough", {0.1f}, false},
        {"just above 0.1", {0.1001f}, true},
        {"NaN", {0.3f, nan}, false},
        {"infinity", {inf, 0.3f}, false},
        {"negative infinity", {0.3f, -inf}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioValidation::validateEmbedding(c.embedding), c.valid);
    }
}

TEST(AudioValidation, NamesTheFirstNonFiniteSampleByFrameAndChannel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        AudioFormat format;
        std::vector<float> samples;
        const char* message; // none: accepted
    };
    const std::vector<Case> cases{
        {"finite", AudioFormat::monoFloat(16000), {0.1f, -0.5f}, nullptr},
        {"empty", AudioFormat::monoFloat(16000), {}, nullptr},
        {"mono",
         AudioFormat::monoFloat(16000),
         {0, 0, nan, inf},
         "Audio sample 2 (channel 0) is not a finite number"},
        {"interleaved stereo",
         {44100, 2, true},
         {0, 0, 0, 0, 0, inf, 0, 0},
         "Audio sample 2 (channel 1) is not a finite number"},
        {"stereo channel after channel",
         {44100, 2, false},
         {0, 0, 0, 0, 0, inf, 0, 0},
         "Audio sample 1 (channel 1) is not a finite number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PcmBufferView buffer{c.format, c.samples};
        if (!c.message) {
            EXPECT_NO_THROW(AudioValidation::requireFiniteSamples(buffer));
            continue;
        }
        try {
            AudioValidation::requireFiniteSamples(buffer);
            ADD_FAILURE() << "accepted";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.detail(), c.message);
        }
    }
}

} // namespace
} // namespace corvenna
