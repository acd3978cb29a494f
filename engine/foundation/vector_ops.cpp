#include "engine/foundation/vector_ops.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace corvenna::vector_ops {
namespace {

void requireSizes(bool same, const char* operation) {
    if (!same)
        throw std::invalid_argument(std::string("The vectors of ") + operation + " have different sizes.");
}

} // namespace

void multiply(std::span<const float> a, std::span<const float> b, std::span<float> out) {
    requireSizes(a.size() == b.size() && a.size() == out.size(), "a product");
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = a[i] * b[i];
}

void scaled(std::span<const float> values, float factor, std::span<float> out) {
    requireSizes(values.size() == out.size(), "a scaling");
    // Each block is read whole before it is written, so out may be values itself.
    constexpr std::size_t block = 16;
    std::size_t i = 0;
    for (; i + block <= values.size(); i += block) {
        float part[block];
        for (std::size_t j = 0; j < block; ++j)
            part[j] = factor * values[i + j];
        std::copy_n(part, block, out.data() + i);
    }
    for (; i < values.size(); ++i)
        out[i] = factor * values[i];
}

void addScaled(std::span<const float> values, float factor, std::span<float> out) {
    requireSizes(values.size() == out.size(), "a scaled sum");
    constexpr std::size_t block = 16;
    std::size_t i = 0;
    for (; i + block <= values.size(); i += block) {
        float part[block];
        for (std::size_t j = 0; j < block; ++j)
            part[j] = out[i + j] + factor * values[i + j];
        std::copy_n(part, block, out.data() + i);
    }
    for (; i < values.size(); ++i)
        out[i] += factor * values[i];
}

float dot(std::span<const float> a, std::span<const float> b) {
    requireSizes(a.size() == b.size(), "a dot product");
    float partial[8] = {};
    const std::size_t whole = a.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        for (std::size_t lane = 0; lane < 8; ++lane)
            partial[lane] += a[i + lane] * b[i + lane];
    }
    float sum = ((partial[0] + partial[4]) + (partial[1] + partial[5])) +
                ((partial[2] + partial[6]) + (partial[3] + partial[7]));
    for (std::size_t i = whole; i < a.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

void matrixVector(std::span<const float> matrix, std::span<const float> x, std::span<float> out) {
    requireSizes(matrix.size() == x.size() * out.size(), "a matrix-vector product");
    for (std::size_t row = 0; row < out.size(); ++row)
        out[row] = dot(matrix.subspan(row * x.size(), x.size()), x);
}

std::size_t firstMaxIndex(std::span<const float> values) {
    if (values.empty())
        throw std::invalid_argument("The largest of no values was asked for.");
    // Sixteen running maxima, each with the first block where it was reached, in four vectors of four lanes
    // (plain SSE2 on x86-64): one compare and two selects per four values keep the scan at memory speed.
    // The lanes are merged by value, then by the lower index.
    using Floats = float __attribute__((vector_size(16)));
    using Blocks = std::int32_t __attribute__((vector_size(16)));
    constexpr std::size_t width = 4;
    constexpr std::size_t vectors = 4;
    constexpr std::size_t block = width * vectors;
    constexpr float lowest = -std::numeric_limits<float>::infinity();
    Floats best[vectors];
    Blocks where[vectors];
    for (std::size_t v = 0; v < vectors; ++v) {
        best[v] = Floats{} + lowest;
        where[v] = Blocks{};
    }
    // Block numbers are 32-bit lanes; longer spans go through in parts of at most 2^31 blocks.
    constexpr std::size_t part = (std::size_t{1} << 31) * block;
    float winner = lowest;
    std::size_t index = 0;
    std::size_t i = 0;
    const std::size_t whole = values.size() / block * block;
    for (std::size_t partStart = 0; partStart < whole; partStart += part) {
        const std::size_t partEnd = std::min(whole, partStart + part);
        Blocks current{};
        for (i = partStart; i < partEnd; i += block) {
            for (std::size_t v = 0; v < vectors; ++v) {
                Floats loaded;
                std::memcpy(&loaded, values.data() + i + v * width, sizeof loaded);
                const Blocks greater = loaded > best[v];
                best[v] = greater ? loaded : best[v];
                where[v] = greater ? current : where[v];
            }
            current += 1;
        }
        for (std::size_t v = 0; v < vectors; ++v) {
            for (std::size_t lane = 0; lane < width; ++lane) {
                const float value = best[v][lane];
                const std::size_t at =
                    partStart + static_cast<std::size_t>(where[v][lane]) * block + v * width + lane;
                if (value > winner || (value == winner && value > lowest && at < index)) {
                    winner = value;
                    index = at;
                }
            }
            best[v] = Floats{} + lowest;
            where[v] = Blocks{};
        }
    }
    for (i = whole; i < values.size(); ++i) {
        if (values[i] > winner) {
            winner = values[i];
            index = i;
        }
    }
    return index;
}

void clamp(std::span<float> values, float low, float high) {
    if (!(low <= high))
        throw std::invalid_argument("A clamp needs its lower bound at or below its upper bound.");
    // std::clamp's own comparisons, written as selects over blocks of a fixed length.
    constexpr std::size_t block = 16;
    const auto one = [low, high](float value) {
        value = value < low ? low : value;
        return high < value ? high : value;
    };
    std::size_t i = 0;
    for (; i + block <= values.size(); i += block) {
        float* part = values.data() + i;
        for (std::size_t j = 0; j < block; ++j)
            part[j] = one(part[j]);
    }
    for (; i < values.size(); ++i)
        values[i] = one(values[i]);
}

std::optional<std::size_t> firstNonFinite(std::span<const float> values) {
    // A float is NaN or infinite exactly when its eight exponent bits are all set. Whole blocks of a fixed
    // length are tested without branches (the compiler vectorises that loop); a block that holds such a
    // value, and the short tail, are searched one value at a time.
    constexpr std::uint32_t exponent = 0x7f800000u;
    constexpr std::size_t block = 1024;
    const auto search = [&](std::size_t start, std::size_t end) -> std::optional<std::size_t> {
        for (std::size_t i = start; i < end; ++i) {
            if (!std::isfinite(values[i]))
                return i;
        }
        return std::nullopt;
    };
    std::size_t start = 0;
    for (; start + block <= values.size(); start += block) {
        const float* part = values.data() + start;
        std::uint32_t found = 0;
        for (std::size_t i = 0; i < block; ++i)
            found |=
                static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(part[i]) & exponent) == exponent);
        if (found != 0)
            return search(start, start + block);
    }
    return search(start, values.size());
}

void stridedCopy(const float* source, std::int64_t sourceStride, float* destination,
                 std::int64_t destinationStride, std::int64_t count) {
    if (sourceStride == 1 && destinationStride == 1) {
        std::copy_n(source, count, destination);
        return;
    }
    for (std::int64_t i = 0; i < count; ++i)
        destination[i * destinationStride] = source[i * sourceStride];
}

} // namespace corvenna::vector_ops
