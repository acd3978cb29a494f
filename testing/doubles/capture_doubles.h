#pragma once

#include "app/capture/audio_recorder_service.h"
#include "app/capture/meeting_audio_service.h"
#include "app/capture/streaming_speech_service.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellorquin::doubles {

// A microphone recorder without a microphone: start and stop succeed or fail as scripted. With a `source`
// file (a real recording, for example speech made with espeak-ng) start "captures" it by copying it to
// `recordingFile`; cancel deletes `recordingFile`, as the real recorder deletes its capture.
class FakeAudioRecorder final : public AudioRecorderService {
public:
    platform::Task<void> start(std::string deviceUID) override;
    std::filesystem::path stop(bool captureLiveWhisperTail) override;
    std::optional<LocalWhisperSnapshot> finalLiveWhisperSnapshot() const override { return finalSnapshot; }
    void cancel() override;
    float level() const override { return currentLevel; }
    bool isRecording() const override { return recording; }
    MicrophoneAudioSink* sink() override { return recording ? liveSink : nullptr; }
    void setLiveBufferHandler(PcmBufferHandler handler) override { liveBufferHandler = std::move(handler); }
    void setWriteFailureHandler(std::function<void()> handler) override {
        writeFailureHandler = std::move(handler);
    }

    // Script.
    std::optional<std::string> startFailure;     // start throws ProviderError with this message
    std::filesystem::path recordingFile;         // what stop returns
    std::optional<std::filesystem::path> source; // copied to recordingFile by start, before any failure
    std::chrono::milliseconds startDelay{0};     // start waits this long on the queue's clock first
    std::optional<std::string> stopFailure;      // stop throws ProviderError with this message
    std::optional<LocalWhisperSnapshot> finalSnapshot;
    float currentLevel = 0;
    MicrophoneAudioSink* liveSink = nullptr;

    // Observed.
    bool recording = false;
    std::vector<std::string> startedDevices;
    int stops = 0;
    int cancels = 0;
    PcmBufferHandler liveBufferHandler;
    std::function<void()> writeFailureHandler;
};

class FakeMeetingRecorder final : public MeetingAudioService {
public:
    platform::Task<void> start(MeetingAudioSource source, std::string deviceUID) override;
    platform::Task<std::filesystem::path> stop() override;
    const std::vector<std::filesystem::path>& recoveredFiles() const override { return recovered; }
    std::optional<std::string> lastWarning() const override { return warning; }
    platform::Task<void> cancel() override;
    platform::Task<std::filesystem::path> snapshot() override;
    platform::Task<LocalWhisperSnapshot> liveWhisperSnapshot() override;
    AudioRecorderService& microphone() override { return microphoneRecorder; }
    void setLiveMicrophoneBufferHandler(PcmBufferHandler handler) override {
        microphoneHandler = std::move(handler);
    }
    void setLiveSystemBufferHandler(PcmBufferHandler handler) override { systemHandler = std::move(handler); }
    void configureLiveHandler() override { ++liveHandlerConfigurations; }
    void setWriteFailureHandler(std::function<void()> handler) override {
        writeFailureHandler = std::move(handler);
    }

    std::optional<std::string> startFailure;
    std::filesystem::path recordingFile;
    std::optional<std::filesystem::path> source; // copied to recordingFile by start, before any failure
    std::chrono::milliseconds startDelay{0};
    std::chrono::milliseconds stopDelay{0};
    std::chrono::milliseconds cancelDelay{0}; // cancel deletes recordingFile and the recovered files
    std::filesystem::path snapshotFile;
    std::vector<std::filesystem::path> recovered;
    std::optional<std::string> warning;
    FakeAudioRecorder microphoneRecorder;

    bool recording = false;
    std::vector<MeetingAudioSource> startedSources;
    int cancels = 0;
    int liveHandlerConfigurations = 0;
    PcmBufferHandler microphoneHandler;
    PcmBufferHandler systemHandler;
    std::function<void()> writeFailureHandler;
};

class FakeStreamingSpeech final : public StreamingSpeechService {
public:
    platform::Task<void> start(std::string language, std::vector<std::string> vocabulary,
                               std::vector<StreamingSpeechSource> sources, bool retainFullTranscript,
                               TextCallback onUpdate, TextCallback onError) override;
    platform::Task<std::string> finish(double timeout) override;
    void stop() override;
    platform::Uuid runID() const override { return run; }
    PcmBufferHandler audioSink(StreamingSpeechSource source) override;

    std::optional<std::string> startFailure;
    std::string finalTranscript;
    std::optional<std::string> finishFailure; // finish throws ProviderError with this message
    bool finishHearsNoSpeech = false;         // finish throws NoSpeechDetected
    std::chrono::milliseconds finishDelay{0};
    std::vector<double> finishTimeouts;

    platform::Uuid run = platform::Uuid::random();
    bool running = false;
    std::string language;
    std::vector<std::string> vocabulary;
    std::vector<StreamingSpeechSource> sources;
    TextCallback onUpdate;
    TextCallback onError;
    int stops = 0;
    int buffersReceived = 0;
    // Audio of the current run, in seconds; written on the audio thread.
    std::atomic<double> secondsReceived = 0;
};

} // namespace vellorquin::doubles
