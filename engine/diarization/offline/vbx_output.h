#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace corvenna {

// What the Variational-Bayes refinement (and a later count adjustment) answers.
struct VBxOutput {
    static constexpr double activeClusterEpsilon = 1e-7;

    std::vector<std::vector<double>> gamma; // training embedding × speaker responsibilities (rows sum to 1)
    std::vector<double> pi;                 // mixture weights (sum 1)
    std::vector<std::vector<std::int64_t>> hardClusters; // one list: one speaker label per training embedding
    std::vector<std::vector<double>>
        centroids; // empty after refinement; k-means centroids after an adjustment
    std::int64_t numClusters = 0;
    std::vector<double> elbos; // the evidence lower bound after each iteration that ran
    bool wasAdjusted = false;
    std::optional<std::int64_t> originalClusterCount; // the count that broke the bounds

    // numClusters when pi is empty, else the weights above 1e-7.
    std::int64_t activeClusterCount() const;
    // Speakers that win at least one gamma row (the first maximum of each non-empty row); activeClusterCount
    // when none does.
    std::int64_t assignedClusterCount() const;
};

} // namespace corvenna
