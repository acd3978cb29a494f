#pragma once

namespace corvenna::PlinsetConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerFrame = 600;  // 25 ms
inline constexpr int maxFrames = 4000;       // one chunk, 100 s
inline constexpr int maxPhonemeLength = 510; // Unicode scalars of one chunk
inline constexpr int prosodyChannels = 224;
inline constexpr int textChannels = 512;
inline constexpr float defaultSpeed = 1.0f;

} // namespace corvenna::PlinsetConstants
