#pragma once

#include <cstdint>
#include <string_view>

// The fixed dimensions, special tokens, windows and sampling settings of the Chatterbox Nano model. The
// flow and vocoder buckets of each output capacity are in engine/models/chatterbox_nano_output_capacity.h.
namespace corvenna::ChatterboxNanoConstants {

inline constexpr std::int64_t hiddenSize = 768;
inline constexpr std::int64_t textVocabSize = 50276;
inline constexpr std::int64_t speechVocabSize = 6561; // speech tokens 0 to 6560
inline constexpr std::int64_t startSpeechToken = 6561;
inline constexpr std::int64_t stopSpeechToken = 6562;
inline constexpr std::int64_t outputVocabSize = speechVocabSize + 2; // 6563 logits
inline constexpr std::int64_t silenceToken = 4299;
inline constexpr std::int64_t silenceTokenCount = 3;
inline constexpr std::int64_t prefillLength = 512;
inline constexpr std::int64_t maxContext = 1536;
inline constexpr std::int64_t layerCount = 12;
inline constexpr std::int64_t kvHeads = 12;
inline constexpr std::int64_t headDim = 64;
inline constexpr std::int64_t flowTokenBucket = 500; // of the standard capacity
inline constexpr std::int64_t melFrameBucket = 1000; // of the standard capacity
inline constexpr std::int64_t hiftHarmonics = 9;
inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t samplesPerMelFrame = 480;
inline constexpr float temperature = 0.8F;
inline constexpr std::int64_t topK = 1000;
inline constexpr float topP = 0.95F;
inline constexpr float repetitionPenalty = 1.2F;
inline constexpr std::int64_t maxNewTokens = 1000;
inline constexpr std::string_view defaultVoice = "default";

// Values of one layer's key (or value) cache: heads × positions × head width = 1,179,648.
inline constexpr std::int64_t layerElements = kvHeads * maxContext * headDim;

} // namespace corvenna::ChatterboxNanoConstants
