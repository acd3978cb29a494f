#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace corvenna {

// Stretches where the segmentation hears one speaker but no cluster claimed the time, and the centroid an
// embedding of such a stretch is closest to.
struct ZeroVoteReembedder {
    struct Assignment {
        std::int64_t clusterIndex = 0;
        std::vector<double> similarities; // cosine to every centroid, in centroid order
    };

    // Half-open frame ranges of consecutive frames with speaker count 1 and all activation sums 0, at least
    // minDurationSeconds long. activationSums holds one row of clusterSlots values per frame.
    static std::vector<std::pair<std::int64_t, std::int64_t>>
    detectRuns(std::span<const std::int64_t> speakerCountPerFrame, std::span<const double> activationSums,
               std::int64_t clusterSlots, double frameDuration, double minDurationSeconds);

    // The first centroid of highest cosine; none for an empty, non-finite or zero embedding, no centroids, or
    // a centroid of another length.
    static std::optional<Assignment> assignment(std::span<const double> embedding,
                                                const std::vector<std::vector<double>>& centroids);
};

} // namespace corvenna
