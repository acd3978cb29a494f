#include "engine/diarization/offline/ahc_clustering.h"

#include "engine/diarization/offline/fastcluster_linkage.h"
#include "engine/diarization/offline/offline_profiling.h"
#include "engine/foundation/number_text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

namespace corvenna {

AHCClustering::AHCClustering() : logger_("OfflineAHC") {}

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                                 double threshold) const {
    const std::size_t N = embeddingFeatures.size();
    if (N == 0)
        return {};
    const std::size_t D = embeddingFeatures.front().size();
    for (const auto& row : embeddingFeatures) {
        if (row.size() != D)
            throw std::invalid_argument("AHCClustering: every row must have the first row's length");
    }
    if (D == 0 || N == 1)
        return std::vector<std::int64_t>(N, 0);

    offline_profiling::Interval interval("Agglomerative Hierarchical Clustering");
    std::vector<double> matrix(N * D);
    for (std::size_t i = 0; i < N; ++i) {
        const auto& row = embeddingFeatures[i];
        const double squared = std::inner_product(row.begin(), row.end(), row.begin(), 0.0);
        const double scale = squared > 0 ? 1.0 / std::sqrt(squared) : 0.0;
        for (std::size_t d = 0; d < D; ++d)
            matrix[i * D + d] = row[d] * scale;
    }
    std::vector<double> linkage(4 * (N - 1), 0.0);
    const auto status =
        fastcluster_compute_centroid_linkage(matrix.data(), N, D, linkage.data(), linkage.size());
    if (status != 0) {
        logger_.error("fastcluster failed with status " + std::to_string(status));
        std::vector<std::int64_t> own(N);
        std::iota(own.begin(), own.end(), 0);
        return own;
    }
    const double clamped = clampDistanceThreshold(threshold);
    return remapClusterIds(assignmentsFromDendrogram(linkage, static_cast<std::int64_t>(N), clamped));
}

double AHCClustering::clampDistanceThreshold(double threshold) const {
    if (std::isnan(threshold)) {
        logger_.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0;
    }
    if (threshold < 0 || threshold > 2) {
        logger_.warning("Clustering threshold " + number_text::shortest(threshold) +
                        " outside [0, 2]; clamping");
        return std::clamp(threshold, 0.0, 2.0);
    }
    return threshold;
}

std::vector<std::int64_t> AHCClustering::assignmentsFromDendrogram(std::span<const double> linkage,
                                                                   std::int64_t count,
                                                                   double distanceThreshold) {
    if (count < 1)
        return {};
    if (count == 1)
        return {0};
    const auto N = static_cast<std::size_t>(count);
    if (linkage.size() < 4 * (N - 1))
        throw std::invalid_argument("AHCClustering: the linkage matrix is shorter than 4 × (count − 1)");
    const std::size_t nodes = 2 * N - 1;
    std::vector<std::int64_t> left(nodes, -1), right(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    for (std::size_t k = 0; k + 1 < N; ++k) {
        const double a = linkage[4 * k], b = linkage[4 * k + 1];
        // Node values must be labels of earlier nodes; anything else is not a dendrogram of these inputs.
        if (!(a >= 0 && b >= 0 && a < static_cast<double>(N + k) && b < static_cast<double>(N + k)) ||
            a != std::floor(a) || b != std::floor(b))
            throw std::invalid_argument("AHCClustering: the linkage matrix holds a node that does not exist");
        left[N + k] = static_cast<std::int64_t>(a);
        right[N + k] = static_cast<std::int64_t>(b);
        height[N + k] = linkage[4 * k + 2];
    }
    std::vector<std::int64_t> labels(N, -1);
    std::int64_t next = 0;
    std::vector<std::int64_t> stack{static_cast<std::int64_t>(nodes - 1)};
    while (!stack.empty()) {
        const auto node = stack.back();
        stack.pop_back();
        if (node < 0)
            continue;
        const auto at = static_cast<std::size_t>(node);
        if (at < N) {
            if (labels[at] < 0)
                labels[at] = next++;
            continue;
        }
        if (height[at] <= distanceThreshold) {
            std::vector<std::int64_t> members{node};
            while (!members.empty()) {
                const auto member = members.back();
                members.pop_back();
                if (member < 0)
                    continue;
                const auto m = static_cast<std::size_t>(member);
                if (m < N) {
                    labels[m] = next;
                } else {
                    members.push_back(left[m]);
                    members.push_back(right[m]);
                }
            }
            ++next;
        } else {
            stack.push_back(left[at]);
            stack.push_back(right[at]);
        }
    }
    for (auto& label : labels) {
        if (label < 0)
            label = next++;
    }
    return labels;
}

std::vector<std::int64_t> AHCClustering::remapClusterIds(std::span<const std::int64_t> labels) {
    std::map<std::int64_t, std::int64_t> renumbered;
    std::vector<std::int64_t> out;
    out.reserve(labels.size());
    for (const auto label : labels) {
        const auto [it, inserted] = renumbered.emplace(label, static_cast<std::int64_t>(renumbered.size()));
        out.push_back(it->second);
    }
    return out;
}

} // namespace corvenna
