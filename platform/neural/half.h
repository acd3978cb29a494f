#pragma once

#include <cstdint>
#include <span>

namespace platform::neural {

// One IEEE 754 binary16 value, kept as its bit pattern. Arithmetic goes through float.
struct Half {
    std::uint16_t bits = 0;

    friend bool operator==(Half, Half) = default;
};

// Exact conversions. Narrowing rounds to nearest, ties to even, produces subnormals and infinities as
// IEEE 754 does, and keeps a NaN's sign and top payload bits with the quiet bit set (as the x86 F16C
// instructions do, so the scalar and the vectorised paths agree bit for bit).
Half toHalf(float value);
Half toHalf(double value); // rounded once, straight from double
float toFloat(Half value);
inline double toDouble(Half value) {
    return toFloat(value);
}

// Whole rows, vectorised where the processor allows. Throws ArrayError unless the spans have the same length.
void toHalf(std::span<const float> values, std::span<Half> out);
void toFloat(std::span<const Half> values, std::span<float> out);

} // namespace platform::neural
