#pragma once

#include <array>
#include <cstdint>

namespace corvenna::LuxTtsConstants {

inline constexpr int melSampleRate = 24000;    // prompt audio and mel features (Hz)
inline constexpr int outputSampleRate = 48000; // synthesised audio (Hz)
inline constexpr int nFFT = 1024;
inline constexpr int hopLength = 256; // mel hop at 24 kHz (samples per frame)
inline constexpr int nMels = 100;
inline constexpr float logMelFloor = 1e-7f;
inline constexpr float featScale = 0.1f; // applied to the prompt's mel features
inline constexpr int maxTokens = 256;    // prompt + text + one pad slot
inline constexpr int maxFrames = 1024;
inline constexpr int featDim = 100;
inline constexpr int numSteps = 4;
inline constexpr double tShift = 0.5;
inline constexpr float guidanceScale = 3.0f;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr float targetRms = 0.1f;
inline constexpr double maxPromptSeconds = 5.0;
inline constexpr int maxPromptSamples = 120000;
inline constexpr std::array<int, 2> vocoderBuckets{282, 555}; // ascending
inline constexpr int hop48k = 512;                            // output samples per generated frame
inline constexpr std::uint64_t defaultSeed = 42;
inline constexpr int continuationSpanTokens = 102;
inline constexpr int minimumSpanTokens = 8;
inline constexpr double maxPromptFramesPerToken = 12.0;
inline constexpr int spuriousPauseRetries = 3;
inline constexpr float pauseFloorDb = -45.0f;
inline constexpr float pauseFloorPowerRatio = 3.1622778e-5f; // pauseFloorDb as a power ratio
inline constexpr double pauseMinimumSeconds = 0.08;
inline constexpr std::uint64_t continuationSeedStride = 64;
inline constexpr int continuationSpanFrameBudget = 468;
inline constexpr double continuationCrossfadeSeconds = 0.03; // 1440 samples at 48 kHz

} // namespace corvenna::LuxTtsConstants
