#pragma once

#include "platform/enum_names.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace corvenna {

// The fixed sizes and ids of the SenseVoice recogniser (16 kHz, one CTC encoder with language and
// text-normalisation ids).
namespace SenseVoiceConfig {
inline constexpr std::int64_t featureDim = 560;
inline constexpr std::array<std::int64_t, 5> buckets{128, 256, 512, 1024, 1800};
// Output positions of the encoder beyond the audio frames (the tags).
inline constexpr std::int64_t numQueryTokens = 4;
inline constexpr std::int64_t blankId = 0;
inline constexpr std::int32_t defaultLanguage = 0;
inline constexpr std::int32_t defaultTextNorm = 15;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;
inline constexpr std::int64_t maxFrames = 1800;

// The first bucket holding `frames` frames; the largest bucket when none does.
std::int64_t pickBucket(std::int64_t frames);
} // namespace SenseVoiceConfig

// Chooses the encoder file and the encoder's compute units.
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

} // namespace corvenna

// Raw values "fp16", "int8" and "fp32".
template <> struct platform::EnumNames<corvenna::SenseVoiceEncoderPrecision> {
    static constexpr std::array<std::pair<corvenna::SenseVoiceEncoderPrecision, std::string_view>, 3> names{{
        {corvenna::SenseVoiceEncoderPrecision::fp16, "fp16"},
        {corvenna::SenseVoiceEncoderPrecision::int8, "int8"},
        {corvenna::SenseVoiceEncoderPrecision::fp32, "fp32"},
    }};
};
