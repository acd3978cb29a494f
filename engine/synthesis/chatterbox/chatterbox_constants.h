#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

// The published constants of the multilingual Chatterbox model.
namespace corvenna::ChatterboxConstants {

inline constexpr std::int64_t hiddenSize = 1024;
inline constexpr std::int64_t textVocabSize = 2454;
inline constexpr std::int64_t outputVocabSize = 8194; // logits per batch row
inline constexpr std::int64_t prefillLength = 256;
inline constexpr std::int64_t maxContext = 1024;
inline constexpr std::int64_t melFrameBucket = 1000;
inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t samplesPerMelFrame = 480; // 20 ms
inline constexpr std::int64_t layerCount = 30;
inline constexpr std::int64_t kvHeads = 16;
inline constexpr std::int64_t headDim = 64;
// The published conditioning length; synthesis uses the loaded voice's row count instead.
inline constexpr std::int64_t condLength = 34;
inline constexpr std::int64_t startTextToken = 255;
inline constexpr std::int64_t stopTextToken = 0;
inline constexpr std::int64_t startSpeechToken = 6561;
inline constexpr std::int64_t stopSpeechToken = 6562;
inline constexpr std::int64_t speechVocabSize = 6561; // tokens 0 to 6560 reach the flow model
inline constexpr std::int64_t flowTokenBucket = 500;
inline constexpr std::int64_t hiftHarmonics = 9;
inline constexpr float cfgWeight = 0.5F;
inline constexpr float temperature = 0.8F;
inline constexpr float repetitionPenalty = 2.0F;
inline constexpr float minP = 0.05F;
inline constexpr float topP = 1.0F; // 1 turns top-p off
inline constexpr std::int64_t maxNewTokens = 1000;
inline constexpr std::string_view defaultLanguage = "en";
inline constexpr std::string_view defaultVoice = "default";

// Values of one decoder layer's key (or value) cache: 2 batch rows × heads × positions × head width.
inline constexpr std::int64_t layerElements = 2 * kvHeads * maxContext * headDim;

// Lower-case ISO 639-1 codes, ordered by code.
const std::set<std::string, std::less<>>& supportedLanguages();
// Published as not supported; synthesis consults only supportedLanguages().
const std::set<std::string, std::less<>>& unsupportedLanguages();

} // namespace corvenna::ChatterboxConstants
