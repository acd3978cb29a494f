#pragma once

#include "platform/audio/audio_file_reader.h"

#include <filesystem>
#include <stop_token>
#include <string_view>
#include <vector>

namespace vellorquin {

// One chunk of a long recording, in seconds from the beginning of the recording.
struct AudioChunkRange {
    double start = 0;
    double end = 0; // never before start

    friend bool operator==(const AudioChunkRange&, const AudioChunkRange&) = default;
};

// Splits a long recording into chunks that a transcriber accepts, overlapping neighbours so that no word is
// lost at a cut.
struct AudioChunkPlan {
    // Every range but the last is maximumDuration long, neighbours overlap by exactly `overlap`, the first
    // starts at 0 and the last ends at duration. Arguments it cannot use (non-finite, duration or
    // maximumDuration not positive, overlap negative or not below maximumDuration) give an empty list, and so
    // do arguments that would need more than 2^20 ranges or whose step rounds away to nothing.
    static std::vector<AudioChunkRange> ranges(double duration, double maximumDuration, double overlap);

    static constexpr std::string_view kBufferUnavailable = "Could not allocate audio chunk buffers.";

    // Copies one range of a recording into its own WAV file: mono (other inputs are mixed down), 16-bit
    // integer samples at the input's own rate. The range's ends fall on the nearest frame (halves away from
    // zero), and the copy stops early at the end of the input, so a range that starts at or after the end
    // gives a valid WAV file without samples. Moves 8192 frames at a time, checking `stop` before each read.
    // Blocking. Throws the audio reader's and writer's errors, platform::CancellationError when stopped, and
    // ProviderError kBufferUnavailable. A failed or stopped copy can leave a partial output file.
    // `inputOrigin` says whether the input is a WAV this program wrote (see AudioFileReader).
    static void write(const std::filesystem::path& input, const std::filesystem::path& output,
                      const AudioChunkRange& range, std::stop_token stop = {},
                      platform::audio::AudioFileOrigin inputOrigin = platform::audio::AudioFileOrigin::any);
};

} // namespace vellorquin
