#pragma once

#include "platform/audio/audio_file_error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace platform::audio {

// Where an M4A file keeps its index of the samples.
enum class M4aLayout {
    indexedAtEnd, // one index, written by close(): a file that was never closed cannot be read
    // An index for every second of audio, each written with its samples: a file that was never closed (the
    // program killed while it wrote) can be read up to its last whole second once completeInterruptedM4a has
    // cut off what came after it.
    fragmented,
};

// Encodes interleaved 32-bit float frames to AAC-LC in an M4A file with FFmpeg's native encoder, as the
// frames arrive. The file is playable once close() has returned; it is created with mode 0600 (an existing
// file is truncated). Non-finite samples are written as silence. Not thread-safe.
class AacM4aWriter {
public:
    // bitRate 0 means 64000 per channel. The sample rate must be one AAC defines (8000 to 96000 Hz, e.g.
    // 16000, 44100, 48000). Throws AudioFileError (invalidArgument, writeFailed).
    AacM4aWriter(const std::filesystem::path& file, int sampleRate, int channels, int bitRate = 0,
                 M4aLayout layout = M4aLayout::indexedAtEnd);
    // Finishes the file, ignoring failures; call close() to see them.
    ~AacM4aWriter();
    AacM4aWriter(AacM4aWriter&&) noexcept;
    AacM4aWriter& operator=(AacM4aWriter&&) noexcept;

    // Appends interleaved frames; the count must be a whole number of frames. In the fragmented layout every
    // fragment completed is handed to the system before it returns.
    void write(std::span<const float> interleaved);

    // Encodes what is left, writes the file's index, flushes it to the disk and closes it. Further writes
    // throw; closing again does nothing.
    void close();

    std::int64_t frameCount() const; // frames given to write()
    int sampleRate() const;
    int channels() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform::audio
