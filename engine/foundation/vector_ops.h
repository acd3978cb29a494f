#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Small vector helpers for the engines' hot loops, in place of a platform DSP library. All of them work on
// contiguous float spans, allocate nothing, and throw std::invalid_argument when the sizes disagree.
namespace corvenna::vector_ops {

// out[i] = a[i] × b[i]; out may alias a or b.
void multiply(std::span<const float> a, std::span<const float> b, std::span<float> out);

// out[i] = factor × values[i] (set) or out[i] + factor × values[i] (add), each value rounded as the plain
// loop rounds it, in fixed blocks the compiler vectorises; out may alias values.
void scaled(std::span<const float> values, float factor, std::span<float> out);
void addScaled(std::span<const float> values, float factor, std::span<float> out);

// Σ a[i] × b[i], summed in eight interleaved partial sums so that the compiler can vectorise it.
float dot(std::span<const float> a, std::span<const float> b);

// out = A × x for a row-major matrix A of rows × x.size() values.
void matrixVector(std::span<const float> matrix, std::span<const float> x, std::span<float> out);

// The index of the first NaN or infinity, or none when every value is a finite number. Reads whole blocks
// without branching, so a long recording is checked at memory speed.
std::optional<std::size_t> firstNonFinite(std::span<const float> values);

// The index of the largest value; among equal largest values the first. Only a strictly greater value
// replaces the best so far, scanning from minus infinity, so a NaN never wins and values that are all NaN or
// minus infinity give 0. Throws std::invalid_argument for no values.
std::size_t firstMaxIndex(std::span<const float> values);

// values[i] = std::clamp(values[i], low, high) in place (a NaN stays NaN), in fixed blocks the compiler
// vectorises. Throws std::invalid_argument when low > high.
void clamp(std::span<float> values, float low, float high);

// Whether a count or stride fits a signed 32-bit integer, as the strided routines of the platform's vector
// libraries take them.
constexpr bool fitsInt32(std::int64_t value) {
    return value >= -2147483648LL && value <= 2147483647LL;
}

// destination[i × destinationStride] = source[i × sourceStride] for i < count: one frame or one projection
// moved between the padded and dense layouts of multi-arrays. The ranges must not overlap.
void stridedCopy(const float* source, std::int64_t sourceStride, float* destination,
                 std::int64_t destinationStride, std::int64_t count);

} // namespace corvenna::vector_ops
