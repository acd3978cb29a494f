#include "engine/asr/engines/paraformer_cif.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace corvenna {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;

// Row i is (i + 1, 10 (i + 1)): embeddings show which share of which row went into them.
std::vector<std::vector<float>> rows(std::size_t count) {
    std::vector<std::vector<float>> result;
    for (std::size_t i = 0; i < count; ++i)
        result.push_back({static_cast<float>(i + 1), 10.0f * static_cast<float>(i + 1)});
    return result;
}

struct CifCase {
    std::vector<float> alphas;
    std::vector<std::int64_t> fireFrames;
    std::vector<std::vector<float>> embeds;
};

TEST(ParaformerCif, FiresWhereTheWeightsReachOne) {
    const std::vector<CifCase> cases{
        // 0.3 + 0.4 + 0.5 fires at frame 2 (0.3 of row 2 used); the tail sees 0.2 + 0.2 + 0.45 and stays
        // quiet.
        {{0.3f, 0.4f, 0.5f, 0.2f}, {2}, {{0.3f * 1 + 0.4f * 2 + 0.3f * 3, 3.0f + 8.0f + 9.0f}}},
        // Frame 1 fires with remainder 0.2; the tail sees 0.65.
        {{0.6f, 0.6f}, {1}, {{0.6f + 0.4f * 2, 6.0f + 8.0f}}},
        // The tail sees 0.6 + 0.45 and fires the pending 0.2 × row 1 + 0.4 × row 2 at the row count.
        {{0.6f, 0.6f, 0.4f}, {1, 3}, {{0.6f + 0.8f, 14.0f}, {0.2f * 2 + 0.4f * 3, 4.0f + 12.0f}}},
        // A weight of 2.5 fires once; its excess fires the next frame at once (that frame's share, 0 − 0.5,
        // is taken off).
        {{2.5f, 0.0f}, {0, 1}, {{1.0f, 10.0f}, {1.5f - 1.0f, 15.0f - 10.0f}}},
        // ... or the tail when it was the last frame.
        {{2.5f}, {0, 1}, {{1.0f, 10.0f}, {1.5f, 15.0f}}},
        // Never reaching one, ending below 0.55: nothing.
        {{0.2f, 0.2f, 0.1f}, {}, {}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto result = ParaformerCif::integrateAndFireWithFireFrames(rows(c.alphas.size()), c.alphas);
        EXPECT_EQ(result.fireFrames, c.fireFrames) << ::testing::PrintToString(c.alphas);
        ASSERT_EQ(result.embeds.size(), c.embeds.size()) << ::testing::PrintToString(c.alphas);
        for (std::size_t k = 0; k < c.embeds.size(); ++k)
            EXPECT_THAT(result.embeds[k], Pointwise(FloatNear(1e-5f), c.embeds[k]));
        // The same rows one after another in memory give the same embeddings, to the bit.
        std::vector<float> flat;
        for (const auto& row : rows(c.alphas.size()))
            flat.insert(flat.end(), row.begin(), row.end());
        const auto fromFlat = ParaformerCif::integrateAndFireWithFireFrames(flat, 2, c.alphas);
        EXPECT_EQ(fromFlat.fireFrames, result.fireFrames) << ::testing::PrintToString(c.alphas);
        EXPECT_EQ(fromFlat.embeds, result.embeds) << ::testing::PrintToString(c.alphas);
    }
}

TEST(ParaformerCif, RowsInOneBlockMustBeWholeAndWeighted) {
    const std::vector<float> three{1, 10, 2, 20, 3};
    EXPECT_THROW(
        ParaformerCif::integrateAndFireWithFireFrames(three, 2, std::vector<float>{0.5f, 0.5f, 0.5f}),
        std::invalid_argument);
    EXPECT_THROW(ParaformerCif::integrateAndFireWithFireFrames(three, 0, std::vector<float>{0.5f}),
                 std::invalid_argument);
    const std::vector<float> two{1, 10, 2, 20};
    EXPECT_THROW(ParaformerCif::integrateAndFireWithFireFrames(two, 2, std::vector<float>{0.5f}),
                 std::invalid_argument);
    // Rows wider than the first are read up to its width only.
    auto wide = rows(2);
    wide[1].push_back(99.0f);
    EXPECT_EQ(ParaformerCif::integrateAndFireWithFireFrames(wide, std::vector<float>{0.6f, 0.6f}).embeds,
              ParaformerCif::integrateAndFireWithFireFrames(std::vector<float>{1, 10, 2, 20}, 2,
                                                            std::vector<float>{0.6f, 0.6f})
                  .embeds);
}

TEST(ParaformerCif, ZeroWidthRowsStillFire) {
    const std::vector<std::vector<float>> empty(2);
    const auto result = ParaformerCif::integrateAndFireWithFireFrames(empty, std::vector<float>{0.6f, 0.6f});
    EXPECT_THAT(result.fireFrames, ElementsAre(1));
    EXPECT_THAT(result.embeds, ElementsAre(std::vector<float>{}));
}

TEST(ParaformerCif, RefusesShortWeightsAndNarrowRowsWithoutReadingPastThem) {
    EXPECT_THROW(ParaformerCif::integrateAndFireWithFireFrames(rows(3), std::vector<float>{1.0f, 1.0f}),
                 std::invalid_argument);
    auto narrow = rows(2);
    narrow[1].pop_back();
    EXPECT_THROW(ParaformerCif::integrateAndFireWithFireFrames(narrow, std::vector<float>{0.5f, 0.5f}),
                 std::invalid_argument);
}

} // namespace
} // namespace corvenna
