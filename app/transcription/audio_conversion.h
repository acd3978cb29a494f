#pragma once

#include <filesystem>
#include <stop_token>
#include <string_view>

namespace vellorquin {

// Turns a saved recording, or the sound of a movie, into the 16 kHz mono 16-bit WAV file that the
// transcribers take.
struct AudioConversion {
    static constexpr std::string_view kExtractedFileName = "extracted.m4a";
    static constexpr int kWhisperSampleRate = 16'000;

    static constexpr std::string_view kNoAudioTrack = "This file contains no readable audio track.";
    static constexpr std::string_view kCannotExtract =
        "This file's audio cannot be extracted for local transcription.";
    static constexpr std::string_view kExtractionFailed = "Could not extract the file's audio track.";
    static constexpr std::string_view kCannotOpenPrefix = "Could not open the audio file: ";
    static constexpr std::string_view kCannotConvert =
        "This audio format cannot be converted for local transcription.";
    static constexpr std::string_view kCannotCreatePrefix = "Could not create the transcription WAV: ";
    static constexpr std::string_view kBuffersUnavailable = "Could not allocate audio conversion buffers.";
    static constexpr std::string_view kCannotReadPrefix = "Could not read audio samples: ";
    static constexpr std::string_view kCannotWritePrefix = "Could not write converted audio samples: ";

    // A file the audio reader takes as a recording: the input itself when it is an audio file, or, for a
    // movie, its sound exported to "extracted.m4a" in `directory`. Throws ProviderError kNoAudioTrack for an
    // empty file, a file that is not media and a movie without sound; kCannotExtract when the sound cannot
    // be decoded; the export's own error, or kExtractionFailed; the reader's error unchanged when the file
    // cannot be opened at all; platform::CancellationError when `stop` ends the export. Blocking.
    static std::filesystem::path audioSource(const std::filesystem::path& input,
                                             const std::filesystem::path& directory,
                                             std::stop_token stop = {});

    // Converts the input to a 16 kHz, mono, 16-bit little-endian integer PCM WAV file at `output`, 8192
    // frames at a time, checking `stop` before each block (platform::CancellationError; the partial output
    // stays). Throws ProviderError with the messages above. Blocking.
    static void toWhisperWAV(const std::filesystem::path& input, const std::filesystem::path& output,
                             std::stop_token stop = {});
};

} // namespace vellorquin
