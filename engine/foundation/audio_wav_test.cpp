#include "engine/foundation/audio_wav.h"
#include "platform/audio/audio_file_reader.h"
#include "testing/platform/audio/test_media.h"
#include "testing/temp_dir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

std::vector<std::uint8_t> le16(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF)};
}
std::vector<std::uint8_t> le32(std::uint32_t value) {
    auto low = le16(value & 0xFFFF);
    const auto high = le16(value >> 16);
    low.insert(low.end(), high.begin(), high.end());
    return low;
}
std::vector<std::uint8_t> ascii(const char* tag) {
    return {tag, tag + 4};
}
std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<std::uint8_t> header(std::uint32_t rate, std::uint32_t byteRate, std::uint32_t samples) {
    return concat({ascii("RIFF"), le32(36 + 2 * samples), ascii("WAVE"), ascii("fmt "), le32(16), le16(1),
                   le16(1), le32(rate), le32(byteRate), le16(2), le16(16), ascii("data"), le32(2 * samples)});
}

std::vector<std::uint8_t> pcm(std::initializer_list<std::int16_t> values) {
    std::vector<std::uint8_t> out;
    for (const std::int16_t v : values) {
        const auto bytes = le16(static_cast<std::uint16_t>(v));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

TEST(AudioWAV, WritesExactBytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string name;
        std::vector<float> samples;
        double rate;
        bool normalize;
        std::vector<std::uint8_t> expected;
    };
    const std::vector<Case> cases{
        {"no samples", {}, 16000, true, header(16000, 32000, 0)},
        {"full scale and half, truncated",
         {1.0f, -1.0f, 0.5f},
         16000,
         false,
         concat({header(16000, 32000, 3), pcm({32767, -32767, 16383})})},
        {"normalised to the peak",
         {0.5f, -0.25f},
         24000,
         true,
         concat({header(24000, 48000, 2), pcm({32767, -16383})})},
        {"clamped, never -32768, NaN as the top",
         {2.0f, -3.0f, nan, -inf, 1e-6f},
         16000,
         false,
         concat({header(16000, 32000, 5), pcm({32767, -32767, 32767, -32767, 0})})},
        {"silence is not scaled", {0.0f, 0.0f}, 16000, true, concat({header(16000, 32000, 2), pcm({0, 0})})},
        {"fractional rate dropped after doubling", {}, 22050.7, false, header(22050, 44101, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioWAV::data(c.samples, c.rate, c.normalize), c.expected);
    }
}

TEST(AudioWAV, OtherReadersReadTheFile) {
    testing_support::TempDir dir;
    const std::vector<float> samples = platform::audio::test_media::sine(24000, 2400, 440, {0.5});
    const auto bytes = AudioWAV::data(samples, 24000, false);
    testing_support::writeFile(dir / "voice.wav", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(platform::audio::test_media::run({"soxi", "-s", (dir / "voice.wav").string()}), "2400\n");
    const auto decoded = platform::audio::readAll(dir / "voice.wav");
    ASSERT_EQ(decoded.samples.size(), samples.size());
    EXPECT_EQ(decoded.sampleRate, 24000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(decoded.samples[i], samples[i], 1.0 / 16384) << i;
}

TEST(AudioWAV, RefusesRatesTheHeaderCannotState) {
    for (const double rate : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 2147483648.0}) {
        SCOPED_TRACE(rate);
        EXPECT_THROW(AudioWAV::data({}, rate, false), std::invalid_argument);
    }
    EXPECT_NO_THROW(AudioWAV::data({}, 2147483647.0, false));
}

} // namespace
} // namespace corvenna
