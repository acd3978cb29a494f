#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// Minimum-cost matching of rows to columns.
struct HungarianAssignment {
    // One column per row of an n × n matrix of costs stored row after row, minimising the total cost (the
    // potentials form of the Hungarian method, exact in 64-bit integers). Throws std::invalid_argument when
    // the matrix holds fewer than n × n costs.
    static std::vector<std::int64_t> solve(std::span<const std::int64_t> costSquare, std::int64_t n);

    // One column per row maximising the total score of a rectangular table (rows of equal length; −1 for a
    // row left without a real column). Non-finite scores count as one below the smallest finite one. Throws
    // std::invalid_argument for rows of unequal length.
    static std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores);
};

} // namespace corvenna
