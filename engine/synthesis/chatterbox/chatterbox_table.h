#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// A row-major table of 32-bit floats: row r holds values [r × cols, (r + 1) × cols).
struct ChatterboxTable {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::vector<float> values; // rows × cols

    std::span<const float> row(std::int64_t r) const {
        return std::span<const float>(values).subspan(static_cast<std::size_t>(r * cols),
                                                      static_cast<std::size_t>(cols));
    }
};

} // namespace corvenna
