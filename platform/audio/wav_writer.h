#pragma once

#include "platform/audio/audio_file_error.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace platform::audio {

enum class WavSampleFormat {
    int16,   // 16-bit signed PCM; floats are scaled by 32768, rounded and clipped
    float32, // 32-bit IEEE float, written unchanged
};

// Writes a WAV file as samples arrive. The header is written first with the sizes known so far and patched on
// flush() and close(), so a capture can write while it records and the file on disk is complete after each
// flush. Mono and stereo use the plain format header; more channels use the extensible header with the
// default speaker layout for the count. The file is created with mode 0600 (an existing file is truncated).
// Not thread-safe.
class WavWriter {
public:
    // Throws AudioFileError (invalidArgument, writeFailed).
    WavWriter(const std::filesystem::path& file, int sampleRate, int channels, WavSampleFormat format);
    // Closes the file, ignoring failures; call close() to see them.
    ~WavWriter();
    WavWriter(WavWriter&&) noexcept;
    WavWriter& operator=(WavWriter&&) noexcept;

    // Appends interleaved frames; the count must be a whole number of frames. A block that would take the
    // file past the 4 GiB limit of the format is refused whole, leaving the file as it was.
    void write(std::span<const float> interleaved);

    // Writes what is buffered and patches the header's sizes.
    void flush();

    // flush(), flushes the file to the disk and closes it. Further writes throw; closing again does nothing.
    void close();

    std::int64_t frameCount() const { return frames_; }
    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    WavSampleFormat sampleFormat() const { return format_; }
    const std::filesystem::path& path() const { return path_; }

private:
    void writeBuffered();
    void writeHeader();
    std::size_t headerSize() const;
    std::size_t bytesPerSample() const { return format_ == WavSampleFormat::int16 ? 2 : 4; }

    std::filesystem::path path_;
    int sampleRate_ = 0;
    int channels_ = 0;
    WavSampleFormat format_ = WavSampleFormat::int16;
    int fd_ = -1;
    std::int64_t frames_ = 0;
    std::vector<unsigned char> buffer_;
};

} // namespace platform::audio
