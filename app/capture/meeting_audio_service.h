#pragma once

#include "app/capture/audio_recorder_service.h"
#include "app/capture/local_whisper_snapshot.h"
#include "app/capture/pcm_buffer.h"
#include "app/library/meeting_audio_source.h"
#include "platform/task.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellorquin {

// The meeting recorder: the microphone, the system audio or both, mixed into one recording at the stop.
class MeetingAudioService {
public:
    virtual ~MeetingAudioService() = default;

    // Throws a message error.
    virtual platform::Task<void> start(MeetingAudioSource source, std::string deviceUID) = 0;
    // Stops both captures and returns the meeting recording (the mix, or the one track captured). Afterwards
    // recoveredFiles() and lastWarning() describe what could not be mixed. When a track could not be written,
    // nothing is mixed: CaptureWriteFailure is thrown with every track as far as it was written. A mix comes
    // marked with the two tracks it was made of, which stay until it is kept (see mixed_tracks.h); a stop cut
    // short by its task's cancellation (the run ends) leaves the tracks for a later start.
    virtual platform::Task<std::filesystem::path> stop() = 0;
    virtual const std::vector<std::filesystem::path>& recoveredFiles() const = 0;
    virtual std::optional<std::string> lastWarning() const = 0;
    // Stops both captures and deletes their files; never throws.
    virtual platform::Task<void> cancel() = 0;

    // A WAV copy of the audio captured so far, for provisional previews.
    virtual platform::Task<std::filesystem::path> snapshot() = 0;
    // The growing microphone recording for the resident recogniser.
    virtual platform::Task<LocalWhisperSnapshot> liveWhisperSnapshot() = 0;

    // The microphone recorder, whose level drives the meter of a meeting.
    virtual AudioRecorderService& microphone() = 0;
    virtual void setLiveMicrophoneBufferHandler(PcmBufferHandler handler) = 0;
    virtual void setLiveSystemBufferHandler(PcmBufferHandler handler) = 0;
    // Routes the captures' live buffers to the two handlers; called after each change of them.
    virtual void configureLiveHandler() = 0;
    // Called on the main thread as soon as a track of the running meeting could not be written (a full disk,
    // a file-size limit): that track records nothing more, and stop() throws CaptureWriteFailure.
    virtual void setWriteFailureHandler(std::function<void()> handler) = 0;
};

} // namespace vellorquin
