#pragma once

#include "app/capture/audio_snapshot_error.h"
#include "app/capture/local_whisper_snapshot.h"
#include "app/capture/pcm_buffer.h"
#include "platform/audio/wav_writer.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vellorquin {

// The sample store of a running capture: writes every block to the recording's WAV file (32-bit float at the
// capture's own rate and channel count), keeps the last 24 seconds in a ring for snapshots, meters the level
// and hands every block to a live handler. Without a file it is a ring and meter only (the preview of the
// system audio). Thread-safe: append() runs on the capture thread, the rest on the main thread.
class MicrophoneAudioSink {
public:
    static constexpr double kRingSeconds = 24;

    // Opens the WAV file when `file` is given (its error is thrown). The format is that of every block.
    MicrophoneAudioSink(std::optional<std::filesystem::path> file, int sampleRate, int channels);

    // One captured block. After the first write error every block is dropped: no file, ring, level or
    // handler.
    void append(const PcmBufferView& buffer);
    // Called once, on the capture thread, when the first write error is recorded.
    void setWriteFailureHandler(std::function<void()> handler);

    // Writes the ring's frames, oldest first, to a new "preview-<UUID>.wav" in the capture folder. Throws the
    // recorded write error, AudioSnapshotError::notReady() before any audio, or the file error (the partial
    // preview is removed). The ring is copied under the lock and written outside it, so the capture thread
    // never waits for the disk.
    LocalWhisperSnapshot timedSnapshot();

    // Level of the latest block: the root mean square of the first channel times 3, at most 1.
    float measuredLevel() const;
    void setLiveBufferHandler(PcmBufferHandler handler);

    // Closes the file (nothing more is written) and returns the first write or closing error, if any.
    std::exception_ptr closeFile();

    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    std::int64_t totalFrames() const;
    std::int64_t count() const;

private:
    // append() under the lock; false when this block's write failed.
    bool appendLocked(const PcmBufferView& buffer);

    const int sampleRate_;
    const int channels_;
    const std::int64_t capacity_; // frames

    mutable std::mutex mutex_;
    std::optional<platform::audio::WavWriter> file_;
    std::vector<float> samples_; // interleaved ring of capacity_ frames
    std::int64_t position_ = 0;  // frame where the next one goes
    std::int64_t count_ = 0;     // valid frames
    std::int64_t totalFrames_ = 0;
    std::exception_ptr error_;
    float measuredLevel_ = 0;
    PcmBufferHandler liveBufferHandler_;
    std::function<void()> writeFailureHandler_;
};

} // namespace vellorquin
