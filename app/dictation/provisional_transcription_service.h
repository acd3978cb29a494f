#pragma once

#include "app/capture/audio_recorder_service.h"
#include "app/transcription/transcription_request.h"
#include "platform/task.h"

#include <filesystem>
#include <functional>
#include <string>

namespace vellorquin {

// Provisional previews during a capture: every 6 s a snapshot of the growing recording is transcribed and
// its text handed on. Constructed with no arguments; starts nothing until start().
class ProvisionalTranscriptionService {
public:
    using TextCallback = std::function<void(const std::string&)>;
    // Returns a WAV copy of the audio so far; throws when none can be made.
    using SnapshotProvider = std::function<platform::Task<std::filesystem::path>()>;

    virtual ~ProvisionalTranscriptionService() = default;

    // Replaces a running preview loop with one over the microphone recorder's snapshots. Never fails: the
    // loop's problems go to onError.
    virtual void start(AudioRecorderService& recorder, TranscriptionRequest request, TextCallback onUpdate,
                       TextCallback onError) = 0;
    // The same loop over another snapshot provider (the meeting recorder's).
    virtual void start(SnapshotProvider snapshot, TranscriptionRequest request, TextCallback onUpdate,
                       TextCallback onError) = 0;

    // The running preview loop, or an empty handle. Cancelling it and resetting the handle stops the
    // previews and nothing else.
    virtual platform::TaskHandle<void>& task() = 0;

    // Cancels the running preview loop, if any, and drops its handle.
    virtual void stop() {
        task().cancel();
        task() = {};
    }
};

} // namespace vellorquin
