#include "engine/diarization/common/hungarian_assignment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace corvenna {
namespace {

constexpr std::int64_t kInfinity = 2305843009213693951; // 2^61 − 1

} // namespace

std::vector<std::int64_t> HungarianAssignment::solve(std::span<const std::int64_t> costSquare,
                                                     std::int64_t n) {
    if (n <= 0)
        return {};
    if (static_cast<std::uint64_t>(n) > (1u << 20) ||
        costSquare.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(n))
        throw std::invalid_argument("HungarianAssignment: the cost matrix holds fewer than n × n costs");
    const auto size = static_cast<std::size_t>(n);
    const auto cost = [&](std::size_t row, std::size_t column) {
        return costSquare[(row - 1) * size + column - 1];
    };
    std::vector<std::int64_t> u(size + 1, 0), v(size + 1, 0);
    std::vector<std::size_t> p(size + 1, 0), way(size + 1, 0);
    for (std::size_t i = 1; i <= size; ++i) {
        p[0] = i;
        std::size_t j0 = 0;
        std::vector<std::int64_t> minv(size + 1, kInfinity);
        std::vector<bool> used(size + 1, false);
        do {
            used[j0] = true;
            const std::size_t i0 = p[j0];
            std::int64_t delta = kInfinity;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= size; ++j) {
                if (used[j])
                    continue;
                const std::int64_t current = cost(i0, j) - u[i0] - v[j];
                if (current < minv[j]) {
                    minv[j] = current;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            for (std::size_t j = 0; j <= size; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<std::int64_t> answer(size, -1);
    for (std::size_t j = 1; j <= size; ++j) {
        if (p[j] != 0)
            answer[p[j] - 1] = static_cast<std::int64_t>(j) - 1;
    }
    return answer;
}

std::vector<std::int64_t>
HungarianAssignment::maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
    const std::size_t rows = scores.size();
    if (rows == 0)
        return {};
    const std::size_t columns = scores.front().size();
    for (const auto& row : scores) {
        if (row.size() != columns)
            throw std::invalid_argument("HungarianAssignment: score rows of unequal length");
    }
    if (columns == 0)
        return std::vector<std::int64_t>(rows, -1);
    double highest = -std::numeric_limits<double>::infinity();
    double lowest = std::numeric_limits<double>::infinity();
    for (const auto& row : scores) {
        for (const double score : row) {
            if (std::isfinite(score)) {
                highest = std::max(highest, score);
                lowest = std::min(lowest, score);
            }
        }
    }
    double replacement = lowest - 1;
    if (!std::isfinite(highest)) {
        highest = 0;
        replacement = -1;
    }
    const std::size_t n = std::max(rows, columns);
    std::vector<std::int64_t> cost(n * n, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            const double score = std::isfinite(scores[r][c]) ? scores[r][c] : replacement;
            // Micro-units, capped far below the solver's infinity so that huge scores cannot overflow it.
            const double micro = std::min((highest - score) * 1'000'000.0, 1e15);
            cost[r * n + c] = static_cast<std::int64_t>(std::round(micro));
        }
    }
    const auto solved = solve(cost, static_cast<std::int64_t>(n));
    std::vector<std::int64_t> answer(rows, -1);
    for (std::size_t r = 0; r < rows; ++r) {
        if (solved[r] >= 0 && static_cast<std::size_t>(solved[r]) < columns)
            answer[r] = solved[r];
    }
    return answer;
}

} // namespace corvenna
