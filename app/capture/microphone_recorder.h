#pragma once

#include "app/capture/audio_recorder_service.h"
#include "app/capture/capture_folder.h"
#include "app/capture/microphone_audio_sink.h"
#include "platform/audio_capture.h"
#include "platform/main_queue.h"
#include "platform/repeating_timer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellorquin {

// The microphone recorder over the sound server: one input device into a new WAV file in the capture folder,
// with the level refreshed every 0.05 s on the main queue. Main thread only.
class MicrophoneRecorder final : public AudioRecorderService {
public:
    static constexpr std::string_view kUnavailableMessage =
        "The selected microphone is unavailable. Choose another input in Settings.";
    static constexpr std::string_view kNoInputMessage = "The microphone has no usable audio input.";
    static constexpr std::string_view kNotActiveMessage = "No recording is active.";

    // `kind` names its files (a dictation's, or a meeting's microphone track).
    MicrophoneRecorder(platform::MainQueue& queue, std::shared_ptr<platform::AudioCapture> capture,
                       CaptureKind kind = CaptureKind::dictation);
    ~MicrophoneRecorder() override;
    MicrophoneRecorder(const MicrophoneRecorder&) = delete;
    MicrophoneRecorder& operator=(const MicrophoneRecorder&) = delete;

    platform::Task<void> start(std::string deviceUID) override;
    std::filesystem::path stop(bool captureLiveWhisperTail) override;
    std::optional<LocalWhisperSnapshot> finalLiveWhisperSnapshot() const override { return finalSnapshot_; }
    void cancel() override;
    float level() const override { return level_; }
    bool isRecording() const override { return isRecording_; }
    MicrophoneAudioSink* sink() override { return sink_.get(); }
    void setLiveBufferHandler(PcmBufferHandler handler) override;
    void setWriteFailureHandler(std::function<void()> handler) override {
        writeFailureHandler_ = std::move(handler);
    }

private:
    void reset();

    platform::MainQueue& queue_;
    std::shared_ptr<platform::AudioCapture> capture_;
    CaptureKind kind_;
    float level_ = 0;
    bool isRecording_ = false;
    std::shared_ptr<bool> starting_ = std::make_shared<bool>(false); // shared with the start under way
    std::unique_ptr<platform::AudioCaptureStream> stream_;
    std::shared_ptr<MicrophoneAudioSink> sink_;
    std::filesystem::path recordingPath_;
    std::optional<LocalWhisperSnapshot> finalSnapshot_;
    platform::RepeatingTimer meterTimer_;
    PcmBufferHandler liveBufferHandler_;
    std::function<void()> writeFailureHandler_;
    std::shared_ptr<int> lifetime_ =
        std::make_shared<int>(0); // what the capture thread posts holds it weakly
};

} // namespace vellorquin
