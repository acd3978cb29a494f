#include "engine/diarization/offline/kmeans_clustering.h"

#include "engine/diarization/offline/offline_profiling.h"
#include "engine/foundation/app_logger.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace corvenna {
namespace {

using Rows = KMeansClustering::Rows;

const AppLogger& logger() {
    static const AppLogger shared("KMeansClustering");
    return shared;
}

constexpr double kLargest = std::numeric_limits<double>::max();

Rows normalizeEmbeddings(const Rows& rows) {
    Rows out = rows;
    for (auto& row : out) {
        const double norm = std::sqrt(std::inner_product(row.begin(), row.end(), row.begin(), 0.0));
        if (norm > 1e-10) {
            for (auto& value : row)
                value /= norm;
        }
    }
    return out;
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size())
        return kLargest;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

std::vector<std::int64_t> assignToCentroids(const Rows& rows, const Rows& centroids) {
    std::vector<std::int64_t> labels(rows.size(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            const double d = squaredDistance(rows[i], centroids[c]);
            if (d < best) {
                best = d;
                labels[i] = static_cast<std::int64_t>(c);
            }
        }
    }
    return labels;
}

Rows updateCentroids(const Rows& rows, const std::vector<std::int64_t>& labels, std::int64_t k,
                     std::size_t dimension, KMeansClustering::SeededRNG& rng) {
    Rows sums(static_cast<std::size_t>(k), std::vector<double>(dimension, 0.0));
    std::vector<std::int64_t> counts(static_cast<std::size_t>(k), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto c = static_cast<std::size_t>(labels[i]);
        for (std::size_t d = 0; d < dimension; ++d)
            sums[c][d] += rows[i][d];
        ++counts[c];
    }
    for (std::size_t c = 0; c < sums.size(); ++c) {
        if (counts[c] > 0) {
            const double scale = 1.0 / static_cast<double>(counts[c]);
            for (auto& value : sums[c])
                value *= scale;
        } else {
            sums[c] = rows[static_cast<std::size_t>(rng.below(rows.size()))];
        }
    }
    return sums;
}

} // namespace

std::uint64_t KMeansClustering::SeededRNG::next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_;
}

std::uint64_t KMeansClustering::SeededRNG::below(std::uint64_t bound) {
    if (bound == 0)
        throw std::invalid_argument("SeededRNG: the bound must be above 0");
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
        const std::uint64_t threshold = (0 - bound) % bound; // (2^64 − bound) mod bound
        while (low < threshold) {
            product = static_cast<unsigned __int128>(next()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const Rows& embeddings,
                                                                std::int64_t numClusters,
                                                                std::int64_t maxIterations,
                                                                std::optional<std::uint64_t> seed) {
    offline_profiling::Interval interval("KMeans Clustering");
    const std::size_t n = embeddings.size();
    if (n == 0)
        return {};
    const std::size_t dimension = embeddings.front().size();
    for (const auto& row : embeddings) {
        if (row.size() != dimension)
            throw std::invalid_argument("KMeansClustering: every row must have the first row's length");
    }
    if (dimension == 0 || numClusters <= 0)
        return {std::vector<std::int64_t>(n, 0), {}};
    if (static_cast<std::uint64_t>(numClusters) >= n) {
        std::vector<std::int64_t> labels(n);
        std::iota(labels.begin(), labels.end(), 0);
        return {labels, embeddings};
    }
    SeededRNG rng(seed.value_or(0));
    const Rows X = normalizeEmbeddings(embeddings);
    const auto k = numClusters;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const auto j = i + static_cast<std::size_t>(rng.below(n - i));
        std::swap(order[i], order[j]);
    }
    Rows centroids;
    for (std::int64_t c = 0; c < k; ++c)
        centroids.push_back(X[order[static_cast<std::size_t>(c)]]);

    std::vector<std::int64_t> previous(n, 0);
    for (std::int64_t g = 0; g < maxIterations; ++g) {
        auto labels = assignToCentroids(X, centroids);
        if (labels == previous)
            return {labels, centroids};
        centroids = updateCentroids(X, labels, k, dimension, rng);
        if (g > 80)
            logger().warning("K-Means slow convergence at iteration " + std::to_string(g + 1));
        previous = std::move(labels);
    }
    return {previous, centroids};
}

double KMeansClustering::inertia(const Rows& embeddings, const Result& result) {
    const Rows X = normalizeEmbeddings(embeddings);
    double total = 0;
    for (std::size_t i = 0; i < X.size() && i < result.clusters.size(); ++i) {
        const auto c = result.clusters[i];
        if (c < 0 || c >= static_cast<std::int64_t>(result.centroids.size()))
            continue;
        const double d = squaredDistance(X[i], result.centroids[static_cast<std::size_t>(c)]);
        if (d == kLargest)
            return kLargest;
        total += d;
    }
    return total;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroidsNInit(const Rows& embeddings,
                                                                     std::int64_t numClusters,
                                                                     std::int64_t maxIterations,
                                                                     std::int64_t nInit,
                                                                     std::uint64_t baseSeed) {
    if (numClusters < static_cast<std::int64_t>(embeddings.size()) && nInit > 1) {
        std::optional<Result> best;
        double bestInertia = kLargest;
        for (std::int64_t run = 0; run < nInit; ++run) {
            auto result = clusterWithCentroids(embeddings, numClusters, maxIterations,
                                               baseSeed + static_cast<std::uint64_t>(run));
            const double score = inertia(embeddings, result);
            if (score < bestInertia) {
                bestInertia = score;
                best = std::move(result);
            }
        }
        if (best)
            return *best;
    }
    return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
}

} // namespace corvenna
