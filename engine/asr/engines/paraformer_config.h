#pragma once

#include "platform/enum_names.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace corvenna {

// The fixed sizes and ids of the Paraformer recogniser (16 kHz Mandarin, non-autoregressive).
namespace ParaformerConfig {
inline constexpr std::int64_t featureDim = 560;
inline constexpr std::int64_t encoderDim = 512;
inline constexpr std::array<std::int64_t, 5> encoderBuckets{128, 256, 512, 1024, 1800};
inline constexpr std::int64_t decoderEncFrames = 512;
inline constexpr std::int64_t decoderMaxTokens = 128;
inline constexpr std::int64_t blankId = 0;
inline constexpr std::int64_t sosId = 1;
inline constexpr std::int64_t eosId = 2;
inline constexpr float cifThreshold = 1.0f;
inline constexpr float cifTailThreshold = 0.45f;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;

// The first bucket holding `frames` frames; the largest bucket when none does.
std::int64_t pickEncoderBucket(std::int64_t frames);
} // namespace ParaformerConfig

// Chooses the encoder and decoder files.
enum class ParaformerPrecision { fp16, int8 };

} // namespace corvenna

// Raw values "fp16" and "int8".
template <> struct platform::EnumNames<corvenna::ParaformerPrecision> {
    static constexpr std::array<std::pair<corvenna::ParaformerPrecision, std::string_view>, 2> names{{
        {corvenna::ParaformerPrecision::fp16, "fp16"},
        {corvenna::ParaformerPrecision::int8, "int8"},
    }};
};
