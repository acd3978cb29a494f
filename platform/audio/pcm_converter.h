#pragma once

#include "platform/audio/audio_file_error.h"

#include <span>
#include <vector>

namespace platform::audio {

// How 32-bit float audio lies in memory: interleaved is frame-major (L R L R ...); planar holds one run of
// all frames per channel, channel after channel.
struct PcmLayout {
    int sampleRate = 0;
    int channels = 0;
    bool interleaved = true;
};

// Converts float audio held in memory to another rate and channel count with FFmpeg's resampler, by the
// rules AudioFileReader follows for files: mixing down cannot clip (stereo to mono is the mean of the two
// channels), mono is copied to every output channel, more than eight channels have no speaker positions and
// mix to their mean on every output channel, and N frames at rate r1 come out as exactly
// round(N * r2 / r1) frames at rate r2. The result is interleaved.
//
// Throws AudioFileError (invalidArgument) for a rate or channel count the resampler cannot use (rates 1 to
// 768000 Hz, 1 to 64 channels) and for samples that are not a whole number of frames; decodeFailed when
// the resampler fails.
std::vector<float> convertPcm(std::span<const float> samples, const PcmLayout& from, int toRate,
                              int toChannels);

} // namespace platform::audio
