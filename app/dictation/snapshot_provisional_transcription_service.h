#pragma once

#include "app/dictation/provisional_transcription_service.h"
#include "platform/main_queue.h"

#include <chrono>
#include <string_view>

namespace vellorquin {

// Provisional previews by file transcription: 6 seconds after the end of each pass the loop takes a snapshot
// of the recent audio (at most the last 24 seconds), transcribes it with the request, hands a non-empty text
// to onUpdate and deletes the file. Each preview replaces the previous one. Two snapshots in a row that find
// no audio yet are tried again silently; the third ends the previews with kNoAudioSamples. Any other failure
// ends them with its message; a cancelled loop calls nothing. Main thread only.
class SnapshotProvisionalTranscriptionService final : public ProvisionalTranscriptionService {
public:
    static constexpr std::chrono::seconds kInterval{6};
    static constexpr int kSilentSnapshotRetries = 2;
    static constexpr std::string_view kNoRecording = "No recording is active.";
    static constexpr std::string_view kNoAudioSamples =
        "No audio samples are available for live previews yet. The full recording continues.";

    explicit SnapshotProvisionalTranscriptionService(platform::MainQueue& queue) : queue_(queue) {}
    ~SnapshotProvisionalTranscriptionService() override = default;

    // Snapshots of the microphone recorder's running capture; without one the loop ends with kNoRecording.
    void start(AudioRecorderService& recorder, TranscriptionRequest request, TextCallback onUpdate,
               TextCallback onError) override;
    void start(SnapshotProvider snapshot, TranscriptionRequest request, TextCallback onUpdate,
               TextCallback onError) override;
    platform::TaskHandle<void>& task() override { return task_; }

private:
    platform::MainQueue& queue_;
    platform::TaskHandle<void> task_;
};

} // namespace vellorquin
