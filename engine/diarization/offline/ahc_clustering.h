#pragma once

#include "engine/foundation/app_logger.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// The first clustering pass: rows normalised to unit length, centroid linkage, the dendrogram cut at a
// distance threshold, clusters numbered by first appearance.
class AHCClustering {
public:
    AHCClustering();

    // One label per row, from 0 in order of first appearance. Rows must all have the first row's length
    // (std::invalid_argument otherwise). A failed linkage is logged and answers every row as its own cluster;
    // a NaN threshold disables merging and one outside [0, 2] is clamped, each with a warning.
    std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                      double threshold) const;

    // Cuts a linkage matrix of `count` inputs at the threshold, top-down: the first node on each path at or
    // below it is one cluster.
    static std::vector<std::int64_t> assignmentsFromDendrogram(std::span<const double> linkage,
                                                               std::int64_t count, double distanceThreshold);
    static std::vector<std::int64_t> remapClusterIds(std::span<const std::int64_t> labels);

private:
    double clampDistanceThreshold(double threshold) const;

    AppLogger logger_;
};

} // namespace corvenna
