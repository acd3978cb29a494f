#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace corvenna {

// Seeded k-means over unit-normalised rows, for forcing a clustering into a speaker count.
struct KMeansClustering {
    // A 64-bit linear congruential generator without output permutation, so that runs are reproducible.
    class SeededRNG {
    public:
        explicit SeededRNG(std::uint64_t seed) : state_(seed) {}
        std::uint64_t next();
        // A draw below `bound` (above 0) by multiply-and-reject.
        std::uint64_t below(std::uint64_t bound);

    private:
        std::uint64_t state_;
    };

    using Rows = std::vector<std::vector<double>>;
    struct Result {
        std::vector<std::int64_t> clusters; // one label per row
        Rows centroids;
    };

    // Rows must all have the first row's length (std::invalid_argument otherwise); maxIterations at least 0.
    static Result clusterWithCentroids(const Rows& embeddings, std::int64_t numClusters,
                                       std::int64_t maxIterations,
                                       std::optional<std::uint64_t> seed = std::nullopt);
    // nInit runs with seeds baseSeed, baseSeed + 1, ...; the first with the smallest inertia wins.
    static Result clusterWithCentroidsNInit(const Rows& embeddings, std::int64_t numClusters,
                                            std::int64_t maxIterations, std::int64_t nInit,
                                            std::uint64_t baseSeed);
    // Sum of squared distances between each unit-normalised row and its cluster's centroid.
    static double inertia(const Rows& embeddings, const Result& result);
};

} // namespace corvenna
