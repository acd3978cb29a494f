#include "app/transcription/audio_chunk_plan.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/task.h"
#include "testing/platform/audio/test_media.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace vellorquin {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(AudioChunkPlan, CutsIntoOverlappingRangesEndingExactlyAtTheDuration) {
    struct Case {
        double duration, maximum, overlap;
        std::vector<AudioChunkRange> expected;
    } cases[] = {
        {599, 600, 2, {{0, 599}}},
        {600, 600, 2, {{0, 600}}},
        {600.5, 600, 2, {{0, 600}, {598, 600.5}}},
        {1198, 600, 2, {{0, 600}, {598, 1198}}},
        {1198.5, 600, 2, {{0, 600}, {598, 1198}, {1196, 1198.5}}},
        {1200.5, 600, 2, {{0, 600}, {598, 1198}, {1196, 1200.5}}},
        {0.01, 600, 2, {{0, 0.01}}},
        {1800, 600, 0, {{0, 600}, {600, 1200}, {1200, 1800}}},
        {25, 10, 5, {{0, 10}, {5, 15}, {10, 20}, {15, 25}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioChunkPlan::ranges(c.duration, c.maximum, c.overlap), c.expected)
            << c.duration << " / " << c.maximum << " / " << c.overlap;
    }
}

TEST(AudioChunkPlan, UnusableArgumentsGiveAnEmptyPlan) {
    struct Case {
        double duration, maximum, overlap;
    } cases[] = {
        {0, 600, 2},
        {-5, 600, 2},
        {kInfinity, 600, 2},
        {kNaN, 600, 2},
        {100, 0, 0},
        {100, -600, 2},
        {100, kInfinity, 2},
        {100, kNaN, 2},
        {100, 600, -1},
        {100, 600, kNaN},
        {100, 600, kInfinity},
        {100, 600, 600},
        {100, 600, 601},
        // A plan too long to hold, and one whose step of 2^-53 s is lost in rounding next to 1 s.
        {1e20, 600, 2},
        {1 + 0x1p-52, 1, 1 - 0x1p-53},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(AudioChunkPlan::ranges(c.duration, c.maximum, c.overlap).empty())
            << c.duration << " / " << c.maximum << " / " << c.overlap;
    }
}

TEST(AudioChunkPlan, PlansUpToTwoToTheTwentiethRanges) {
    // 600 + (2^20 - 1) * 598 seconds: exactly 2^20 ranges, the last one full length.
    const double duration = 600 + ((1 << 20) - 1) * 598.0;
    const auto plan = AudioChunkPlan::ranges(duration, 600, 2);
    ASSERT_EQ(plan.size(), std::size_t{1} << 20);
    EXPECT_EQ(plan.back(), (AudioChunkRange{duration - 600, duration}));
    EXPECT_TRUE(AudioChunkPlan::ranges(duration + 1, 600, 2).empty());
}

TEST(AudioChunkPlan, EveryRangeButTheLastHasTheMaximumLengthAndNeighboursOverlapExactly) {
    const auto plan = AudioChunkPlan::ranges(7261.25, 600, 2);
    ASSERT_EQ(plan.size(), 13u);
    EXPECT_EQ(plan.front().start, 0);
    EXPECT_EQ(plan.back().end, 7261.25);
    for (std::size_t i = 0; i + 1 < plan.size(); ++i) {
        EXPECT_EQ(plan[i].end - plan[i].start, 600) << i;
        EXPECT_EQ(plan[i].end - plan[i + 1].start, 2) << i;
    }
    EXPECT_LE(plan.back().end - plan.back().start, 600);
}

// A tone made by sox: `seconds` long at this rate and channel count, 16-bit.
std::filesystem::path soxTone(const std::filesystem::path& file, int rate, int channels, double seconds) {
    platform::audio::test_media::run({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                      "-b", "16", file.string(), "synth", std::to_string(seconds), "sine",
                                      "440", "sine", "660", "vol", "0.5"});
    return file;
}

std::vector<float> slice(const std::vector<float>& samples, std::size_t first, std::size_t end) {
    first = std::min(first, samples.size());
    end = std::min(end, samples.size());
    return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(first),
                              samples.begin() + static_cast<std::ptrdiff_t>(std::max(first, end)));
}

TEST(AudioChunkPlanWrite, CopiesExactlyTheFramesOfTheRange) {
    testing_support::TempDir dir;
    const auto source = soxTone(dir / "source.wav", 16000, 1, 3);
    const auto samples = platform::audio::readAll(source).samples;
    ASSERT_EQ(samples.size(), 48000u);
    struct Case {
        AudioChunkRange range;
        std::size_t first, end; // expected frames of the source
    } cases[] = {
        {{0, 1}, 0, 16000},
        {{0.5, 0.75}, 8000, 12000},
        // 0.5 and 1.6 frames: halves round away from zero.
        {{0.00003125, 0.0001}, 1, 2},
        {{2.5, 10}, 40000, 48000}, // stops at the end of the file
        {{3, 4}, 48000, 48000},    // starts at the end: a valid file without samples
        {{5, 6}, 48000, 48000},
    };
    for (const auto& c : cases) {
        const auto chunk = dir / "chunk-0.wav";
        AudioChunkPlan::write(source, chunk, c.range);
        const auto info = platform::audio::probe(chunk);
        EXPECT_EQ(info.codec, "pcm_s16le");
        EXPECT_EQ(info.sampleRate, 16000);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.frameCount, static_cast<std::int64_t>(c.end - c.first)) << c.range.start;
        if (c.end > c.first) {
            EXPECT_EQ(platform::audio::readAll(chunk).samples, slice(samples, c.first, c.end))
                << c.range.start;
        }
    }
}

TEST(AudioChunkPlanWrite, KeepsTheInputRateAndMixesOtherInputsToMono) {
    testing_support::TempDir dir;
    const auto source = soxTone(dir / "stereo.wav", 44100, 2, 2);
    const auto mono = platform::audio::readAll(source, 0, 1).samples;
    AudioChunkPlan::write(source, dir / "chunk.wav", {0.5, 1.5});
    const auto chunk = platform::audio::readAll(dir / "chunk.wav");
    EXPECT_EQ(chunk.sampleRate, 44100);
    EXPECT_EQ(chunk.channels, 1);
    const auto expected = slice(mono, 22050, 66150);
    ASSERT_EQ(chunk.samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(chunk.samples[i], expected[i], 1.0 / 32768) << i; // one step of 16 bits
}

TEST(AudioChunkPlanWrite, StopsOnCancellationAndPassesReaderErrorsOn) {
    testing_support::TempDir dir;
    const auto source = soxTone(dir / "source.wav", 16000, 1, 1);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(AudioChunkPlan::write(source, dir / "chunk.wav", {0, 1}, stop.get_token()),
                 platform::CancellationError);
    EXPECT_THROW(AudioChunkPlan::write(dir / "missing.wav", dir / "chunk.wav", {0, 1}),
                 platform::audio::AudioFileError);
}

} // namespace
} // namespace vellorquin
