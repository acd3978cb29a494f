#pragma once

#include <array>
#include <string_view>

namespace corvenna {

// The Supertonic-3 engine's fixed numbers and language lists.
namespace Supertonic3Constants {

inline constexpr std::array<std::string_view, 32> availableLanguages{
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
// Languages chunked at maxChunkLengthCJK (exact, case-sensitive codes).
inline constexpr std::array<std::string_view, 2> cjkLanguages{"ko", "ja"};
inline constexpr int maxChunkLengthLatin = 70;
inline constexpr int maxChunkLengthCJK = 57;
inline constexpr int sampleRate = 44100;
inline constexpr int baseChunkSize = 512;
inline constexpr int chunkCompressFactor = 6; // a latent step spans 3,072 samples
inline constexpr int latentDim = 24;          // latent channels = 24 × 6 = 144
inline constexpr int ttlStyleTokens = 50;
inline constexpr int ttlStyleDim = 256;
inline constexpr int dpStyleTokens = 8;
inline constexpr int dpStyleDim = 16;
inline constexpr int textEmbDim = 256;
inline constexpr int textTFixed = 128; // Unicode scalars of the encoded text row
inline constexpr int defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.05f;

bool isAvailableLanguage(std::string_view code);
bool isCjkLanguage(std::string_view code);

} // namespace Supertonic3Constants

} // namespace corvenna
