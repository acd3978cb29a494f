#pragma once

#include "app/capture/local_whisper_snapshot.h"
#include "app/capture/microphone_audio_sink.h"
#include "app/capture/pcm_buffer.h"
#include "app/library/provider_error.h"
#include "platform/task.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellorquin {

// The microphone recorder: one capture at a time into a new temporary WAV file. Main thread, except the live
// buffer handler, which runs on the audio thread.
class AudioRecorderService {
public:
    virtual ~AudioRecorderService() = default;

    // Starts capturing; an empty device id selects the system default input. Throws a message error.
    virtual platform::Task<void> start(std::string deviceUID) = 0;

    // Stops and returns the recording's file. With `captureLiveWhisperTail` the recent samples are kept as
    // finalLiveWhisperSnapshot() (none when that snapshot fails). Throws ProviderError "No recording is
    // active." without a running capture, and CaptureWriteFailure, with the file as far as it was written,
    // when the capture could not write it.
    virtual std::filesystem::path stop(bool captureLiveWhisperTail) = 0;
    virtual std::optional<LocalWhisperSnapshot> finalLiveWhisperSnapshot() const = 0;

    // Stops and deletes the recording; harmless when nothing records.
    virtual void cancel() = 0;

    virtual float level() const = 0;
    virtual bool isRecording() const = 0;
    // The sample store of the running capture; null when none runs.
    virtual MicrophoneAudioSink* sink() = 0;
    // Receives every captured buffer; an empty handler means no live consumer.
    virtual void setLiveBufferHandler(PcmBufferHandler handler) = 0;
    // Called on the main thread as soon as the running capture could not write its file (a full disk, a
    // file-size limit): from then on it records nothing, and stop() throws CaptureWriteFailure.
    virtual void setWriteFailureHandler(std::function<void()> handler) = 0;

    // A preview WAV of the last up to 24 seconds of the running capture. Throws ProviderError "No recording
    // is active." without one, and what the sink's snapshot throws.
    virtual std::filesystem::path snapshot() {
        if (!isRecording() || sink() == nullptr)
            throw ProviderError("No recording is active.");
        return sink()->timedSnapshot().path;
    }

    // The same with its end time; AudioSnapshotError::notReady() without a running capture.
    virtual LocalWhisperSnapshot liveWhisperSnapshot() {
        if (!isRecording() || sink() == nullptr)
            throw AudioSnapshotError::notReady();
        return sink()->timedSnapshot();
    }
};

} // namespace vellorquin
