#include "engine/diarization/offline/ahc_clustering.h"
#include "engine/diarization/offline/fastcluster_linkage.h"
#include "platform/log_sinks.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

using Labels = std::vector<std::int64_t>;

// Two unit vectors `distance` apart.
std::vector<std::vector<double>> pairAt(double distance) {
    const double angle = 2 * std::asin(distance / 2);
    return {{1, 0}, {std::cos(angle), std::sin(angle)}};
}

std::vector<std::string> warningsDuring(const std::function<void()>& work) {
    std::vector<std::string> messages;
    platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.category == "OfflineAHC" && entry.type != platform::log_sinks::SystemLogType::debug)
            messages.push_back(entry.message);
    });
    work();
    return messages;
}

TEST(AHCClustering, SmallInputsNeedNoLinkage) {
    const AHCClustering ahc;
    EXPECT_TRUE(ahc.cluster({}, 0.5).empty());
    EXPECT_EQ(ahc.cluster({{1, 2}}, 0.5), (Labels{0}));
    EXPECT_EQ(ahc.cluster({{}, {}}, 0.5), (Labels{0, 0}));
    EXPECT_THROW(ahc.cluster({{1, 2}, {1}}, 0.5), std::invalid_argument);
}

TEST(AHCClustering, CutsAtTheThreshold) {
    const AHCClustering ahc;
    EXPECT_EQ(ahc.cluster(pairAt(0.3), 0.5), (Labels{0, 0}));
    EXPECT_EQ(ahc.cluster(pairAt(0.3), 0.2), (Labels{0, 1}));
    // Scale does not matter: rows are normalised first; a zero row stays zero.
    EXPECT_EQ(ahc.cluster({{10, 0}, {0, 0}, {3, 0.1}}, 0.5), (Labels{0, 1, 0}));
}

TEST(AHCClustering, ThresholdsOutsideTheRangeAreClampedWithAWarning) {
    const AHCClustering ahc;
    const std::vector<std::vector<double>> opposite{{1, 0}, {-1, 0}, {0, 1}};
    Labels labels;
    auto warnings = warningsDuring([&] { labels = ahc.cluster(opposite, 3); });
    EXPECT_EQ(labels, (Labels{0, 0, 0}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Clustering threshold 3.0 outside [0, 2]; clamping"}));
    warnings = warningsDuring([&] { labels = ahc.cluster(opposite, -1); });
    EXPECT_EQ(labels, (Labels{0, 1, 2}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Clustering threshold -1.0 outside [0, 2]; clamping"}));
    warnings = warningsDuring([&] { labels = ahc.cluster({{1, 0}, {1, 0}, {0, 1}}, std::nan("")); });
    EXPECT_EQ(labels, (Labels{0, 0, 1}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Clustering threshold is NaN; disabling AHC merging"}));
}

TEST(AHCClustering, ANaNRowMakesEveryRowItsOwnCluster) {
    const AHCClustering ahc;
    Labels labels;
    const auto messages = warningsDuring([&] {
        labels = ahc.cluster({{1, 0}, {std::nan(""), 0}, {1, 0.01}}, 0.5);
    });
    EXPECT_EQ(labels, (Labels{0, 1, 2}));
    EXPECT_EQ(messages, (std::vector<std::string>{"fastcluster failed with status 5"}));
}

TEST(FastclusterLinkage, CentroidLinkageOfThreePoints) {
    const double points[] = {0, 1, 2.1};
    double out[8] = {};
    ASSERT_EQ(fastcluster_compute_centroid_linkage(points, 3, 1, out, 8), 0u);
    EXPECT_DOUBLE_EQ(out[0], 0);
    EXPECT_DOUBLE_EQ(out[1], 1);
    EXPECT_DOUBLE_EQ(out[2], 1.0);
    EXPECT_DOUBLE_EQ(out[3], 2);
    EXPECT_DOUBLE_EQ(out[4], 2);
    EXPECT_DOUBLE_EQ(out[5], 3);
    EXPECT_NEAR(out[6], 1.6, 1e-12);
    EXPECT_DOUBLE_EQ(out[7], 3);
}

TEST(FastclusterLinkage, StatusCodes) {
    const double points[] = {0, 1, 2};
    double out[8] = {};
    EXPECT_EQ(fastcluster_compute_centroid_linkage(nullptr, 3, 1, out, 8), 1u);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, 3, 1, nullptr, 8), 1u);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, 0, 1, out, 0), 0u);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, 3, 0, out, 8), 1u);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, 1ull << 31, 1, out, 8), 2u);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, 3, 1, out, 7), 3u);
    EXPECT_EQ(out[0], 0); // nothing written
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, 1, 1, out, 0), 0u);
}

TEST(FastclusterLinkage, MergesEveryPointOnceOnRandomData) {
    // 40 points in 3 dimensions: each node label appears once as a child, sizes add up, the root holds all.
    std::vector<double> points;
    for (int i = 0; i < 120; ++i)
        points.push_back(std::sin(i * 12.9898) * 43758.5453 - std::floor(std::sin(i * 12.9898) * 43758.5453));
    std::vector<double> out(4 * 39);
    ASSERT_EQ(fastcluster_compute_centroid_linkage(points.data(), 40, 3, out.data(), out.size()), 0u);
    std::vector<int> seen(79, 0);
    for (int k = 0; k < 39; ++k) {
        EXPECT_LT(out[4 * k], out[4 * k + 1]);
        EXPECT_LT(out[4 * k + 1], 40 + k);
        ++seen[static_cast<int>(out[4 * k])];
        ++seen[static_cast<int>(out[4 * k + 1])];
    }
    for (int label = 0; label < 78; ++label)
        EXPECT_EQ(seen[label], 1) << label;
    EXPECT_EQ(out[4 * 38 + 3], 40);
}

TEST(AHCClustering, DendrogramCutIsTopDownAndLabelsFollowFirstAppearance) {
    // Nodes: 3 = (0, 1) at 0.9; 4 = (2, 3) at 0.4, an inversion below its child.
    const double inversion[] = {0, 1, 0.9, 2, 2, 3, 0.4, 3};
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(inversion, 3, 0.5), (Labels{0, 0, 0}));
    const double plain[] = {0, 1, 0.1, 2, 2, 3, 0.9, 3};
    EXPECT_EQ(AHCClustering::remapClusterIds(AHCClustering::assignmentsFromDendrogram(plain, 3, 0.5)),
              (Labels{0, 0, 1}));
    EXPECT_EQ(AHCClustering::remapClusterIds(Labels{4, 4, 2, 7, 2}), (Labels{0, 0, 1, 2, 1}));
    const double bogus[] = {0, 9, 0.1, 2};
    EXPECT_THROW(AHCClustering::assignmentsFromDendrogram(bogus, 2, 0.5), std::invalid_argument);
}

} // namespace
} // namespace corvenna
