#pragma once

#include "app/capture/microphone_audio_sink.h"
#include "app/capture/pcm_buffer.h"
#include "platform/audio/aac_m4a_writer.h"
#include "platform/audio_capture.h"
#include "platform/main_queue.h"
#include "platform/task.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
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
    // Called once, on the capture thread, when a block could not be written to the file.
    void setWriteFailureHandler(std::function<void()> handler);
    // The write error that stopped the file, if one did (not another failure of the capture).
    std::exception_ptr writeFailure() const;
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
    // Frames handed to the file so far.
    std::int64_t totalFrames() const;

private:
    void appendPreview(std::span<const float> interleaved);

    mutable std::mutex mutex_;
    std::optional<platform::audio::AacM4aWriter> writer_;
    bool started_ = false;
    bool finished_ = false;
    std::int64_t totalFrames_ = 0;
    std::exception_ptr captureError_;
    bool writeFailed_ = false; // captureError_ is the writer's
    std::function<void()> writeFailureHandler_;
    std::shared_ptr<MicrophoneAudioSink> preview_;
    std::vector<float> mono_;
    PcmBufferHandler liveBufferHandler_;
};

// Records what the computer plays, without the application's own sounds, into an AAC M4A file in the capture
// folder. Main thread only; owned by the meeting recorder.
class SystemAudioRecorderService {
public:
    static constexpr std::string_view kNotActiveMessage = "No system audio recording is active.";

    SystemAudioRecorderService(platform::MainQueue& queue, std::shared_ptr<platform::AudioCapture> capture);
    ~SystemAudioRecorderService();
    SystemAudioRecorderService(const SystemAudioRecorderService&) = delete;
    SystemAudioRecorderService& operator=(const SystemAudioRecorderService&) = delete;

    // Returns at once when already recording. Throws the sound server's or the writer's error.
    platform::Task<void> start();
    // Finishes the file and returns it. A file the disk refused, while it was written or while it was
    // finished, is kept as far as it was written, in the CaptureWriteFailure thrown; a stop cut short by its
    // task's cancellation leaves it finished, for a later start; any other failure deletes it. Ends idle
    // whatever happens.
    platform::Task<std::filesystem::path> stop();
    // Stops and deletes the file; never fails.
    platform::Task<void> cancel();
    // Stops where it is, the program ending: the file is finished as far as it was written and left for a
    // later start to keep, also one that a stop under way is finishing. Never fails.
    void leave() noexcept;

    bool isRecording() const { return isRecording_; }
    SystemAudioSink* sink() { return sink_.get(); }
    void setLiveBufferHandler(PcmBufferHandler handler);
    // Called on the main thread as soon as the running capture could not write its file: from then on it
    // records nothing, and stop() throws CaptureWriteFailure.
    void setWriteFailureHandler(std::function<void()> handler) { writeFailureHandler_ = std::move(handler); }

private:
    void discard();
    void clear();

    platform::MainQueue& queue_;
    std::shared_ptr<platform::AudioCapture> capture_;
    bool isRecording_ = false;
    std::shared_ptr<bool> starting_ = std::make_shared<bool>(false); // shared with the start under way
    std::unique_ptr<platform::AudioCaptureStream> stream_;
    std::shared_ptr<SystemAudioSink> sink_;
    std::filesystem::path outputPath_;
    PcmBufferHandler liveBufferHandler_;
    std::function<void()> writeFailureHandler_;
    std::shared_ptr<int> lifetime_ =
        std::make_shared<int>(0); // what the capture thread posts holds it weakly
};

} // namespace vellorquin
