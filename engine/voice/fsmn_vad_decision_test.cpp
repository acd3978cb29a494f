#include "engine/voice/fsmn_vad_decision.h"

#include <gtest/gtest.h>
#include <limits>
#include <ostream>

namespace corvenna {

inline void PrintTo(const FsmnVadSegment& segment, std::ostream* out) {
    *out << "[" << segment.startMs << ", " << segment.endMs << "]";
}

namespace {

constexpr float kSpeech = 0.0f;
constexpr float kSilence = 1.0f;

// Runs of (frames, silence probability).
std::vector<float> frames(std::initializer_list<std::pair<int, float>> runs) {
    std::vector<float> values;
    for (const auto& [count, value] : runs)
        values.insert(values.end(), static_cast<std::size_t>(count), value);
    return values;
}

TEST(FsmnVadDecision, Cases) {
    struct Case {
        const char* name;
        std::vector<float> silence;
        std::vector<FsmnVadSegment> expected;
    };
    std::vector<float> pattern;
    for (int i = 0; i < 20; ++i) {
        const auto block = frames({{15, kSpeech}, {5, kSilence}});
        pattern.insert(pattern.end(), block.begin(), block.end());
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"nothing", {}, {}},
        {"300 speech frames", frames({{300, kSpeech}}), {{0, 3000}}},
        {"14 speech frames are too few", frames({{14, kSpeech}}), {}},
        {"15 speech frames", frames({{15, kSpeech}}), {{0, 150}}},
        {"exactly 0.2 is speech", frames({{15, 0.2f}}), {{0, 150}}},
        {"just above 0.2 is not", frames({{15, 0.20001f}}), {}},
        {"NaN is not speech", frames({{15, nan}}), {}},
        {"NaN among speech", frames({{14, kSpeech}, {1, nan}, {1, kSpeech}}), {{0, 160}}},
        {"50 speech then 200 silence", frames({{50, kSpeech}, {200, kSilence}}), {{0, 630}}},
        {"100 silence, 50 speech, 200 silence",
         frames({{100, kSilence}, {50, kSpeech}, {200, kSilence}}),
         {{790, 1630}}},
        {"the audio ends in the hang-over", frames({{50, kSpeech}, {60, kSilence}}), {{0, 1100}}},
        {"6100 speech frames", frames({{6100, kSpeech}}), {{0, 60000}, {59660, 61000}}},
        {"12100 speech frames", frames({{12100, kSpeech}}), {{0, 60000}, {59660, 119660}, {119320, 121000}}},
        {"15 speech, 5 not, repeated", pattern, {{0, 4000}}},
        {"two segments",
         frames({{50, kSpeech}, {200, kSilence}, {50, kSpeech}, {200, kSilence}}),
         {{0, 630}, {2290, 3130}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideFsmnVadSegments(c.silence), c.expected) << c.name;
}

} // namespace
} // namespace corvenna
