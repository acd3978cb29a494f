#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace corvenna {

// The NeuTTS models' fixed values, the preset speakers and the emotion labels.
namespace NeuTtsConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 480;      // audio samples per codec code
inline constexpr int codebookSize = 65536; // speech token ids follow the speech base token
inline constexpr int prefillLength = 768;  // the longest prompt and the prefill input's length
inline constexpr int maxContext = 2048;    // key/value positions of the decode state
inline constexpr int maxCodecCodes = 2000; // most codes one codec call takes
inline constexpr float temperature = 1.0f; // default sampling temperature
inline constexpr int topK = 50;            // default number of candidates
inline constexpr int minNewTokens = 50;    // the end token is not drawn before this many tokens
inline constexpr int layerCount = 28;      // key/value blocks handed from prefill to decode
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;
// Values of one layer's key (or value) block.
inline constexpr std::int64_t layerBlockSize = std::int64_t{kvHeads} * maxContext * headDim;

// Each names the reference file "samples/<speaker>.json" of the model repository.
inline constexpr std::array<std::string_view, 4> speakers{"emily", "arthur", "nora", "felix"};
inline constexpr std::array<std::string_view, 7> emotions{"angry",   "disgusted", "fearful",  "happy",
                                                          "neutral", "sad",       "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
inline constexpr std::string_view defaultEmotion = "neutral"; // adds no emotion token

} // namespace NeuTtsConstants

} // namespace corvenna
