#pragma once

#include "app/capture/microphone_audio_sink.h"
#include "app/capture/pcm_buffer.h"
#include "platform/audio/aac_m4a_writer.h"
#include "platform/audio_capture.h"
#include "platform/task.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace vellorquin {

// Receives what the default output plays (48 kHz stereo) on the capture thread: encodes it to AAC in an M4A
// file, keeps a mono copy of the last 24 seconds for snapshots and hands that mono stream to a live handler.
// Every field is guarded by one lock.
class SystemAudioSink {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kBitRate = 128000;

    // Creates the M4A file; the writer's error is thrown.
    explicit SystemAudioSink(const std::filesystem::path& file);

    // One captured block (interleaved stereo). Ignored once a failure is recorded.
    void append(std::span<const float> interleaved);
    // The capture ended on its own: the failure is recorded.
    void fail(std::exception_ptr error);

    // A "preview-" WAV of the last up to 24 seconds of mono audio. Throws the recorded failure, or
    // AudioSnapshotError::notReady() before the first block.
    std::filesystem::path snapshot();

    // Checks that the file can be finished and takes no more audio; throws the recorded failure, or
    // "No system audio was captured. …" when no block ever arrived.
    void prepareFinish();
    // Completes the file (encodes what is left, writes its index, flushes it). Blocking.
    void finish();
    // Abandons the file; the caller deletes it.
    void cancelWriting();

    void setLiveBufferHandler(PcmBufferHandler handler);

private:
    void appendPreview(std::span<const float> interleaved);

    mutable std::mutex mutex_;
    std::optional<platform::audio::AacM4aWriter> writer_;
    bool started_ = false;
    bool finished_ = false;
    std::exception_ptr captureError_;
    std::shared_ptr<MicrophoneAudioSink> preview_;
    std::vector<float> mono_;
    PcmBufferHandler liveBufferHandler_;
};

// Records what the computer plays, without the application's own sounds, into an AAC M4A file in the capture
// folder. Main thread only; owned by the meeting recorder.
class SystemAudioRecorderService {
public:
    static constexpr std::string_view kNotActiveMessage = "No system audio recording is active.";

    explicit SystemAudioRecorderService(std::shared_ptr<platform::AudioCapture> capture);
    ~SystemAudioRecorderService();
    SystemAudioRecorderService(const SystemAudioRecorderService&) = delete;
    SystemAudioRecorderService& operator=(const SystemAudioRecorderService&) = delete;

    // Returns at once when already recording. Throws the sound server's or the writer's error.
    platform::Task<void> start();
    // Finishes the file and returns it; any failure deletes it. Ends idle whatever happens.
    platform::Task<std::filesystem::path> stop();
    // Stops and deletes the file; never fails.
    platform::Task<void> cancel();

    bool isRecording() const { return isRecording_; }
    SystemAudioSink* sink() { return sink_.get(); }
    void setLiveBufferHandler(PcmBufferHandler handler);

private:
    void discard();
    void clear();

    std::shared_ptr<platform::AudioCapture> capture_;
    bool isRecording_ = false;
    bool starting_ = false;
    std::unique_ptr<platform::AudioCaptureStream> stream_;
    std::shared_ptr<SystemAudioSink> sink_;
    std::filesystem::path outputPath_;
    PcmBufferHandler liveBufferHandler_;
};

} // namespace vellorquin
