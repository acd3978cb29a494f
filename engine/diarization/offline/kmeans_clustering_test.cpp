#include "engine/diarization/offline/kmeans_clustering.h"

#include <gtest/gtest.h>
#include <numeric>

namespace corvenna {
namespace {

using Labels = std::vector<std::int64_t>;

const KMeansClustering::Rows kSixRows = {{1, .1}, {.9, .2}, {.1, 1}, {.2, .9}, {-1, .05}, {-.9, -.1}};

TEST(KMeansClustering, SeededGeneratorIsTheLinearCongruentialSequence) {
    KMeansClustering::SeededRNG rng(0);
    EXPECT_EQ(rng.next(), 1442695040888963407ULL);
    EXPECT_EQ(rng.next(), 1876011003808476466ULL);
}

TEST(KMeansClustering, ShuffleOfTenWithSeedZero) {
    KMeansClustering::SeededRNG rng(0);
    std::vector<std::int64_t> order(10);
    std::iota(order.begin(), order.end(), 0);
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        std::swap(order[i], order[i + rng.below(order.size() - i)]);
    EXPECT_EQ(order, (Labels{0, 1, 6, 5, 2, 7, 4, 8, 3, 9}));
}

TEST(KMeansClustering, SeedZeroAndTenRuns) {
    const auto single = KMeansClustering::clusterWithCentroids(kSixRows, 2, 100, 0);
    EXPECT_EQ(single.clusters, (Labels{0, 0, 1, 1, 1, 1}));
    EXPECT_NEAR(KMeansClustering::inertia(kSixRows, single), 2.391936, 1e-6);
    const auto best = KMeansClustering::clusterWithCentroidsNInit(kSixRows, 2, 100, 10, 0);
    EXPECT_EQ(best.clusters, (Labels{1, 1, 1, 1, 0, 0}));
    EXPECT_NEAR(KMeansClustering::inertia(kSixRows, best), 1.396180, 1e-6);
}

TEST(KMeansClustering, SameSeedSameAnswerAndNoSeedIsSeedZero) {
    const auto a = KMeansClustering::clusterWithCentroids(kSixRows, 3, 100, 5);
    const auto b = KMeansClustering::clusterWithCentroids(kSixRows, 3, 100, 5);
    EXPECT_EQ(a.clusters, b.clusters);
    EXPECT_EQ(a.centroids, b.centroids);
    const auto none = KMeansClustering::clusterWithCentroids(kSixRows, 2, 100);
    const auto zero = KMeansClustering::clusterWithCentroids(kSixRows, 2, 100, 0);
    EXPECT_EQ(none.clusters, zero.clusters);
    EXPECT_EQ(none.centroids, zero.centroids);
}

TEST(KMeansClustering, DegenerateInputsAnswerWithoutIterating) {
    const KMeansClustering::Rows three = {{1, 0}, {0, 1}, {3, 3}};
    const auto many = KMeansClustering::clusterWithCentroids(three, 5, 100);
    EXPECT_EQ(many.clusters, (Labels{0, 1, 2}));
    EXPECT_EQ(many.centroids, three);
    const auto none = KMeansClustering::clusterWithCentroids(three, 0, 100);
    EXPECT_EQ(none.clusters, (Labels{0, 0, 0}));
    EXPECT_TRUE(none.centroids.empty());
    EXPECT_TRUE(KMeansClustering::clusterWithCentroids({}, 2, 100).clusters.empty());
    EXPECT_EQ(KMeansClustering::clusterWithCentroids({{}, {}}, 1, 100).clusters, (Labels{0, 0}));
    EXPECT_THROW(KMeansClustering::clusterWithCentroids({{1, 2}, {1}}, 1, 100), std::invalid_argument);
}

} // namespace
} // namespace corvenna
