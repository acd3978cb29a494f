#include "worker/frame_reader.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace vellorquin::live {
namespace {

void appendWord(std::string& bytes, uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((word >> shift) & 0xff);
}

std::string frameBytes(const std::vector<float>& samples) {
    std::string bytes;
    appendWord(bytes, static_cast<uint32_t>(samples.size()));
    for (float sample : samples)
        appendWord(bytes, std::bit_cast<uint32_t>(sample));
    return bytes;
}

std::vector<float> loud(std::size_t count) {
    return std::vector<float>(count, 0.25f);
}

TEST(FrameReader, ReadsLittleEndianCountAndSamples) {
    std::vector<float> samples(1600, 0.0f);
    samples[0] = 1.0f;
    samples[1] = -0.5f;
    samples[1599] = 0.125f;
    const std::string bytes = frameBytes(samples);
    ASSERT_EQ(bytes.size(), 4u + 6400u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x40\x06\x00\x00", 4));
    EXPECT_EQ(bytes.substr(4, 4), std::string("\x00\x00\x80\x3f", 4)); // 1.0f

    std::istringstream in(bytes);
    std::vector<float> read;
    ASSERT_EQ(readFrame(in, read), FrameOutcome::audio);
    EXPECT_EQ(read, samples);
    EXPECT_EQ(readFrame(in, read), FrameOutcome::endOfInput);
}

TEST(FrameReader, ReadsFramesOneAfterAnother) {
    std::istringstream in(frameBytes(loud(1600)) + frameBytes(std::vector<float>(2000, -0.75f)));
    std::vector<float> read;
    ASSERT_EQ(readFrame(in, read), FrameOutcome::audio);
    EXPECT_EQ(read.size(), 1600u);
    ASSERT_EQ(readFrame(in, read), FrameOutcome::audio);
    ASSERT_EQ(read.size(), 2000u);
    EXPECT_EQ(read.back(), -0.75f);
}

TEST(FrameReader, ClassifiesCountsAndTruncatedInput) {
    struct Case {
        const char* name;
        std::string bytes;
        FrameOutcome expected;
    };
    auto count = [](uint32_t n) {
        std::string bytes;
        appendWord(bytes, n);
        return bytes;
    };
    const std::string fullFrame = frameBytes(loud(1600));
    const Case cases[] = {
        {"no input at all", "", FrameOutcome::endOfInput},
        {"two bytes of a count", std::string("\x40\x06", 2), FrameOutcome::endOfInput},
        {"count zero", count(0), FrameOutcome::endOfInput},
        {"count zero with bytes after it", count(0) + fullFrame, FrameOutcome::endOfInput},
        {"count 1599", count(1599), FrameOutcome::countOutOfRange},
        {"count 256001", count(256001), FrameOutcome::countOutOfRange},
        {"largest count", count(4294967295u), FrameOutcome::countOutOfRange},
        {"count 1 with its sample", frameBytes({0.5f}), FrameOutcome::countOutOfRange},
        {"smallest frame", fullFrame, FrameOutcome::audio},
        {"largest frame", frameBytes(loud(256000)), FrameOutcome::audio},
        {"count without samples", count(1600), FrameOutcome::endOfInput},
        {"one byte short", fullFrame.substr(0, fullFrame.size() - 1), FrameOutcome::endOfInput},
        {"half of the samples", fullFrame.substr(0, 4 + 3200), FrameOutcome::endOfInput},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        std::vector<float> read;
        EXPECT_EQ(readFrame(in, read), c.expected) << c.name;
    }
}

TEST(FrameReader, RefusesNonFiniteAndFarOutOfRangeSamplesAnywhere) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float largest = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        std::size_t index;
        float value;
        FrameOutcome expected;
    };
    const Case cases[] = {
        {"NaN in the last sample", 1599, nan, FrameOutcome::unusableSample},
        {"NaN in the first sample", 0, nan, FrameOutcome::unusableSample},
        {"positive infinity", 800, inf, FrameOutcome::unusableSample},
        {"negative infinity", 800, -inf, FrameOutcome::unusableSample},
        {"negative NaN", 10, -nan, FrameOutcome::unusableSample},
        {"largest finite float", 5, largest, FrameOutcome::unusableSample},
        {"smallest finite float", 5, -largest, FrameOutcome::unusableSample},
        {"1e38", 1599, 1.0e38f, FrameOutcome::unusableSample},
        {"just above the largest magnitude", 0, std::nextafter(kLargestSampleMagnitude, inf),
         FrameOutcome::unusableSample},
        {"just below minus the largest magnitude", 0, -std::nextafter(kLargestSampleMagnitude, inf),
         FrameOutcome::unusableSample},
        {"exactly the largest magnitude", 3, kLargestSampleMagnitude, FrameOutcome::audio},
        {"exactly minus the largest magnitude", 3, -kLargestSampleMagnitude, FrameOutcome::audio},
        {"a resampler's overshoot", 3, -1.2f, FrameOutcome::audio},
        {"the smallest subnormal", 3, std::numeric_limits<float>::denorm_min(), FrameOutcome::audio},
        {"negative zero", 3, -0.0f, FrameOutcome::audio},
    };
    for (const Case& c : cases) {
        std::vector<float> samples = loud(1600);
        samples[c.index] = c.value;
        std::istringstream in(frameBytes(samples));
        std::vector<float> read;
        EXPECT_EQ(readFrame(in, read), c.expected) << c.name;
        if (c.expected == FrameOutcome::audio) {
            EXPECT_EQ(read, samples) << c.name;
        }
    }

    // A signalling NaN, by its bits, after usable samples.
    std::string bytes;
    appendWord(bytes, 1600);
    for (int i = 0; i < 1599; ++i)
        appendWord(bytes, std::bit_cast<uint32_t>(0.5f));
    appendWord(bytes, 0xff800001u);
    std::istringstream in(bytes);
    std::vector<float> read;
    EXPECT_EQ(readFrame(in, read), FrameOutcome::unusableSample);
}

TEST(FrameReader, SilenceIsEverySampleWithinTheThreshold) {
    struct Case {
        const char* name;
        float odd;
        bool silent;
    };
    const Case cases[] = {
        {"all zero", 0.0f, true},
        {"exactly the threshold", 1.0e-5f, true},
        {"exactly minus the threshold", -1.0e-5f, true},
        {"twice the threshold", 2.0e-5f, false},
        {"just above the threshold", std::nextafter(1.0e-5f, 1.0f), false},
        {"a loud sample", -0.9f, false},
    };
    for (const Case& c : cases) {
        std::vector<float> samples(1600, 0.0f);
        samples[1234] = c.odd;
        EXPECT_EQ(isSilent(samples), c.silent) << c.name;
    }
}

TEST(FrameReader, OutcomesMapToExitStatuses) {
    EXPECT_EQ(exitStatusFor(FrameOutcome::endOfInput), ExitStatus::finished);
    EXPECT_EQ(exitStatusFor(FrameOutcome::countOutOfRange), ExitStatus::countOutOfRange);
    EXPECT_EQ(exitStatusFor(FrameOutcome::unusableSample), ExitStatus::unusableSample);
    EXPECT_EQ(code(ExitStatus::countOutOfRange), 5);
    EXPECT_EQ(code(ExitStatus::unusableSample), 6);
}

} // namespace
} // namespace vellorquin::live
