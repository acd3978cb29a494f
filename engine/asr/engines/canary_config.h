#pragma once

#include <array>
#include <cstdint>

namespace corvenna {

// The fixed sizes of the Canary recogniser's models and its decoding constants.
namespace CanaryConfig {
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t maxSamples = 240000; // one model window, 15 s
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr std::int64_t chunkOverlapSamples = 48000;
inline constexpr std::int64_t melDim = 128;
inline constexpr std::int64_t melFrames = 1501;
inline constexpr std::int64_t encoderHidden = 1024; // an encoder frame and the decoder's hidden state
inline constexpr std::int64_t encoderFrames = 188;
// Token positions of the decoder input when the decoder does not state its own.
inline constexpr std::int64_t maxDecoderSteps = 128;
inline constexpr std::int64_t vocabSize = 16384;
inline constexpr std::int32_t eosId = 3;
inline constexpr std::int32_t padId = 2;
inline constexpr std::int32_t bosId = 4;
// English transcription with punctuation.
inline constexpr std::array<std::int32_t, 10> promptEnTranscribePnc{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
} // namespace CanaryConfig

} // namespace corvenna
