#pragma once

#include "worker/exit_status.h"

#include <cstdint>
#include <istream>
#include <span>
#include <vector>

namespace vellorquin::live {

// A request frame: the sample count N as an unsigned 32-bit little-endian integer, then N samples as
// little-endian IEEE-754 32-bit floats (mono, 16 kHz, nominally -1 to 1). A count of 0 ends the input.
inline constexpr uint32_t kMinFrameSamples = 1600;   // 0.1 s
inline constexpr uint32_t kMaxFrameSamples = 256000; // 16 s
// A frame whose samples all lie within this magnitude is silent and is not transcribed.
inline constexpr float kSilenceThreshold = 1.0e-5f;
// Real audio lies within -1 to 1 (a little beyond after resampling); a sample beyond this magnitude is
// refused like a NaN: values near the float's limit make the recogniser's spectrum overflow, and one frame
// of them would take up to a minute.
inline constexpr float kLargestSampleMagnitude = 16.0f;

enum class FrameOutcome {
    audio,           // a complete frame of samples within ±kLargestSampleMagnitude
    endOfInput,      // a count of 0, or the input ended or failed, also inside the samples
    countOutOfRange, // a count outside kMinFrameSamples to kMaxFrameSamples; no samples are read
    unusableSample,  // a NaN, an infinity or a magnitude above kLargestSampleMagnitude among the samples
};

// Reads the next frame. On `audio`, `samples` holds exactly the frame's samples; on any other outcome
// its contents are unspecified.
FrameOutcome readFrame(std::istream& in, std::vector<float>& samples);

// Whether the count is an allowed window size.
bool isValidFrameCount(uint32_t count);

// True when every sample lies within ±kSilenceThreshold (inclusive).
bool isSilent(std::span<const float> samples);

// The exit status that ends the run after a frame outcome other than `audio`.
ExitStatus exitStatusFor(FrameOutcome outcome);

} // namespace vellorquin::live
