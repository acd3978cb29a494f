#pragma once

#include "app/capture/asset_export_session.h"
#include "app/capture/meeting_audio_service.h"
#include "app/capture/microphone_recorder.h"
#include "app/capture/system_audio_recorder_service.h"
#include "platform/audio_capture.h"
#include "platform/main_queue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// The meeting recorder: the microphone (a WAV), the system audio (an M4A) or both, mixed at the stop into
// one M4A in which the microphone starts as much later as it became ready after the system audio. The tracks
// of a mix stay beside it until it is kept, and a recorder destroyed while it records or stops (the program
// ends) leaves what it recorded: a later start keeps the meeting. Main thread only; one meeting at a time, as
// its caller ensures.
class MeetingRecorder final : public MeetingAudioService {
public:
    static constexpr std::string_view kMixUnavailableMessage = "Could not mix meeting audio.";
    static constexpr std::string_view kUnreadableTrackMessage = "A meeting audio track could not be read.";

    // Mixes two tracks into a new file (see mixTracks); tests put a failing one in its place.
    using Mixer =
        std::function<void(const std::filesystem::path& system, const std::filesystem::path& microphone,
                           double offset, const std::filesystem::path& output, std::stop_token stop)>;

    MeetingRecorder(platform::MainQueue& queue, std::shared_ptr<platform::AudioCapture> capture,
                    Mixer mixer = &MeetingRecorder::mixTracks);
    ~MeetingRecorder() override;

    platform::Task<void> start(MeetingAudioSource source, std::string deviceUID) override;
    platform::Task<std::filesystem::path> stop() override;
    const std::vector<std::filesystem::path>& recoveredFiles() const override { return recoveredFiles_; }
    std::optional<std::string> lastWarning() const override { return lastWarning_; }
    platform::Task<void> cancel() override;

    platform::Task<std::filesystem::path> snapshot() override;
    platform::Task<LocalWhisperSnapshot> liveWhisperSnapshot() override;

    AudioRecorderService& microphone() override { return *microphone_; }
    SystemAudioRecorderService& system() { return *system_; }

    // The handler of the one source of a one-source meeting.
    void setLiveBufferHandler(PcmBufferHandler handler);
    void setLiveMicrophoneBufferHandler(PcmBufferHandler handler) override;
    void setLiveSystemBufferHandler(PcmBufferHandler handler) override;
    void configureLiveHandler() override;
    void setWriteFailureHandler(std::function<void()> handler) override;

    // Seconds the microphone track lies behind the system track in the mix.
    double microphoneOffset() const { return micOffset_; }

    // The mix of two recordings into a new 48 kHz stereo AAC M4A at `output`: the system track from time zero
    // and the microphone track `offset` seconds later, each at half volume. Blocking; a stop request ends it
    // between blocks. Throws the reader's or writer's error, or ProviderError "A meeting audio track could
    // not be read." for a file without audio.
    static void mixTracks(const std::filesystem::path& system, const std::filesystem::path& microphone,
                          double offset, const std::filesystem::path& output, std::stop_token stop);

private:
    // Mixes into `output`, which is removed when the mix fails. `marked`: the mix, once whole on the disk, is
    // marked with the two tracks (see mixed_tracks.h), in the same work.
    platform::Task<std::filesystem::path> mix(std::filesystem::path microphone, std::filesystem::path system,
                                              double offset, std::filesystem::path output, bool marked);
    std::filesystem::path microphoneSnapshot();
    std::filesystem::path systemSnapshot();
    double secondsSinceOrigin() const;
    platform::Task<void> cancelBoth();

    platform::MainQueue& queue_;
    Mixer mixer_;
    std::unique_ptr<MicrophoneRecorder> microphone_;
    std::unique_ptr<SystemAudioRecorderService> system_;
    MeetingAudioSource source_ = MeetingAudioSource::mixed;
    double micOffset_ = 0;
    platform::MainQueue::TimePoint origin_;
    std::vector<std::filesystem::path> files_;
    std::vector<std::shared_ptr<AssetExportSession>> exports_; // the mixes under way
    std::vector<std::filesystem::path> recoveredFiles_;
    std::optional<std::string> lastWarning_;
    PcmBufferHandler liveBufferHandler_;
    PcmBufferHandler liveMicrophoneBufferHandler_;
    PcmBufferHandler liveSystemBufferHandler_;
};

} // namespace vellorquin
