#include "engine/diarization/offline/constrained_cluster_assignment.h"
#include "engine/diarization/offline/speaker_count_constraints.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(SpeakerCountConstraints, ResolveCases) {
    using C = SpeakerCountConstraints;
    const auto none = std::optional<std::int64_t>();
    struct Case {
        std::int64_t embeddings;
        std::optional<std::int64_t> exact, min, max;
        C expected;
    };
    const Case cases[] = {
        {10, none, none, none, {none, 1, 10}}, {10, 3, none, none, {3, 3, 3}},
        {5, 20, none, none, {5, 5, 5}},        {10, none, 4, 2, {2, 2, 2}},
        {10, none, 0, none, {none, 1, 10}},    {1, none, none, none, {1, 1, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(C::resolve(c.embeddings, c.exact, c.min, c.max), c.expected);
}

TEST(ConstrainedClusterAssignment, NoTwoSpeakersOfAChunkShareACluster) {
    // Chunk 0: both embeddings prefer cluster 0; the better total gives the second one cluster 1.
    const std::vector<std::vector<double>> scores{{0.9, 0.1}, {0.95, 0.8}, {0.2, 0.7},
                                                  {0.9, 0.1}, {0.8, 0.2},  {0.7, 0.6}};
    const std::vector<std::int64_t> chunks{0, 0, 1, 2, 2, 2};
    EXPECT_EQ(ConstrainedClusterAssignment::assign(scores, chunks),
              (std::vector<std::int64_t>{0, 1, 1, 0, -2, 1}));
    EXPECT_THROW(ConstrainedClusterAssignment::assign(scores, {0}), std::invalid_argument);
}

} // namespace
} // namespace corvenna
