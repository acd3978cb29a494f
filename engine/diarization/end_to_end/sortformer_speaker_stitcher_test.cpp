#include "engine/diarization/end_to_end/sortformer_speaker_stitcher.h"

#include <gtest/gtest.h>
#include <limits>
#include <numeric>

namespace corvenna {
namespace {

using Mapping = std::vector<std::int64_t>;

TEST(SortformerSpeakerStitcher, WorkedExampleAndUnusableInput) {
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(std::vector<float>{1, 0, 0, 1},
                                                   std::vector<float>{0, 1, 1, 0}, 2, 2),
              (Mapping{1, 0}));
    EXPECT_TRUE(SortformerSpeakerStitcher::alignment({}, {}, 3, 0).empty());
    EXPECT_EQ(SortformerSpeakerStitcher::alignment({}, {}, 0, 3), (Mapping{0, 1, 2}));
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(std::vector<float>{1, 0, 0, 1},
                                                   std::vector<float>{0, 1, 1}, 2, 2),
              (Mapping{0, 1}));
    EXPECT_EQ(
        SortformerSpeakerStitcher::alignment(std::vector<float>(8, 0.0f), std::vector<float>(8, 1.0f), 4, 2),
        (Mapping{0, 1}));
}

TEST(SortformerSpeakerStitcher, AFrameCountWhoseProductWrapsIsTooFewValues) {
    // frames × numSpeakers is 2^64 + numSpeakers: wrapped, it would fit the one frame given.
    struct Case {
        std::int64_t frames;
        std::int64_t numSpeakers;
    };
    for (const Case c : {Case{(std::int64_t{1} << 62) + 1, 4}, Case{(std::int64_t{1} << 61) + 1, 8}}) {
        SCOPED_TRACE(c.numSpeakers);
        const std::vector<float> frame(static_cast<std::size_t>(c.numSpeakers), 1.0f);
        Mapping identity(static_cast<std::size_t>(c.numSpeakers));
        std::iota(identity.begin(), identity.end(), 0);
        EXPECT_EQ(SortformerSpeakerStitcher::alignment(frame, frame, c.frames, c.numSpeakers), identity);
    }
}

TEST(SortformerSpeakerStitcher, FourSpeakersInAnyOrder) {
    const Mapping columns = {2, 0, 3, 1}; // window column k repeats global column columns[k]
    std::vector<float> global, window;
    for (int frame = 0; frame < 8; ++frame) {
        std::vector<float> row(4, 0.0f);
        row[static_cast<std::size_t>(frame % 4)] = 0.9f;
        global.insert(global.end(), row.begin(), row.end());
        for (std::size_t k = 0; k < 4; ++k)
            window.push_back(row[static_cast<std::size_t>(columns[k])]);
    }
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 8, 4), columns);
}

TEST(SortformerSpeakerStitcher, TiesAndNaNKeepTheFirstAssignment) {
    // Everyone everywhere: every assignment scores the same, so the identity stays.
    EXPECT_EQ(
        SortformerSpeakerStitcher::alignment(std::vector<float>(9, 1.0f), std::vector<float>(9, 1.0f), 3, 3),
        (Mapping{0, 1, 2}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(std::vector<float>{1, 0, 0, 1},
                                                   std::vector<float>{1, nan, 0, nan}, 2, 2),
              (Mapping{0, 1}));
}

} // namespace
} // namespace corvenna
