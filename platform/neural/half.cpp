#include "platform/neural/half.h"

#include "platform/neural/neural_error.h"

#include <bit>
#include <cstddef>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PLATFORM_NEURAL_F16C 1
#endif

namespace platform::neural {
namespace {

// Rounds a binary32 or binary64 bit pattern to binary16 with integer arithmetic only, so the result does
// not depend on the floating-point environment (rounding mode, flush-to-zero).
template <class Bits, int mantissaBits, int exponentBias> std::uint16_t narrowToHalf(Bits bits) {
    constexpr int totalBits = static_cast<int>(sizeof(Bits) * 8);
    constexpr Bits signBit = Bits(1) << (totalBits - 1);
    constexpr Bits mantissaMask = (Bits(1) << mantissaBits) - 1;
    constexpr Bits exponentMask = ~signBit & ~mantissaMask;

    const auto sign = static_cast<std::uint16_t>((bits & signBit) ? 0x8000 : 0);
    const Bits magnitude = bits & ~signBit;
    if ((magnitude & exponentMask) == exponentMask) {
        if ((magnitude & mantissaMask) == 0)
            return sign | 0x7C00;
        return static_cast<std::uint16_t>(sign | 0x7E00 | ((magnitude >> (mantissaBits - 10)) & 0x3FF));
    }
    const int exponent = static_cast<int>(magnitude >> mantissaBits) - exponentBias;
    if (exponent > 15)
        return sign | 0x7C00;
    if (exponent < -25)
        return sign; // below half the smallest subnormal: zero (source subnormals too)

    const Bits mantissa = (magnitude & mantissaMask) | (Bits(1) << mantissaBits);
    int halfExponent = exponent + 15;
    int shift = mantissaBits - 10;
    if (halfExponent < 1) { // subnormal result: count units of 2^-24
        shift += 1 - halfExponent;
        halfExponent = 0;
    }
    Bits rounded = mantissa >> shift;
    const Bits remainder = mantissa & ((Bits(1) << shift) - 1);
    const Bits halfway = Bits(1) << (shift - 1);
    if (remainder > halfway || (remainder == halfway && (rounded & 1)))
        ++rounded;
    if (halfExponent == 0)
        return static_cast<std::uint16_t>(sign | rounded); // 0x400 is the smallest normal
    // A carry out of the mantissa moves into the exponent, and past the largest finite value to infinity.
    return static_cast<std::uint16_t>(sign | ((Bits(halfExponent) << 10) + rounded - 0x400));
}

#ifdef PLATFORM_NEURAL_F16C
bool hasF16c() {
    static const bool supported = __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
    return supported;
}

__attribute__((target("avx,f16c"))) std::size_t toHalfF16c(const float* in, Half* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i half =
            _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), half);
    }
    return i;
}

__attribute__((target("avx,f16c"))) std::size_t toFloatF16c(const Half* in, float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
    }
    return i;
}
#endif

void requireSameLength(std::size_t in, std::size_t out) {
    if (in != out) {
        throw ArrayError("Half conversion needs equal lengths, got " + std::to_string(in) + " values for " +
                         std::to_string(out) + " places");
    }
}

} // namespace

static_assert(sizeof(Half) == 2 && std::is_trivially_copyable_v<Half>);

Half toHalf(float value) {
    return Half{narrowToHalf<std::uint32_t, 23, 127>(std::bit_cast<std::uint32_t>(value))};
}

Half toHalf(double value) {
    return Half{narrowToHalf<std::uint64_t, 52, 1023>(std::bit_cast<std::uint64_t>(value))};
}

float toFloat(Half value) {
    const std::uint32_t sign = static_cast<std::uint32_t>(value.bits & 0x8000) << 16;
    std::uint32_t exponent = (value.bits >> 10) & 0x1F;
    std::uint32_t mantissa = value.bits & 0x3FF;
    if (exponent == 0x1F) {
        const std::uint32_t payload = mantissa == 0 ? 0 : (0x400000 | (mantissa << 13));
        return std::bit_cast<float>(sign | 0x7F800000 | payload);
    }
    if (exponent == 0) {
        if (mantissa == 0)
            return std::bit_cast<float>(sign);
        exponent = 127 - 15 + 1; // normalise the subnormal: every half subnormal is a float normal
        while ((mantissa & 0x400) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        mantissa &= 0x3FF;
        return std::bit_cast<float>(sign | (exponent << 23) | (mantissa << 13));
    }
    return std::bit_cast<float>(sign | ((exponent + 127 - 15) << 23) | (mantissa << 13));
}

void toHalf(std::span<const float> values, std::span<Half> out) {
    requireSameLength(values.size(), out.size());
    std::size_t i = 0;
#ifdef PLATFORM_NEURAL_F16C
    if (hasF16c())
        i = toHalfF16c(values.data(), out.data(), values.size());
#endif
    for (; i < values.size(); ++i)
        out[i] = toHalf(values[i]);
}

void toFloat(std::span<const Half> values, std::span<float> out) {
    requireSameLength(values.size(), out.size());
    std::size_t i = 0;
#ifdef PLATFORM_NEURAL_F16C
    if (hasF16c())
        i = toFloatF16c(values.data(), out.data(), values.size());
#endif
    for (; i < values.size(); ++i)
        out[i] = toFloat(values[i]);
}

} // namespace platform::neural
