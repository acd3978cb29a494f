#include "app/capture/meeting_recorder.h"

#include "app/capture/asset_export_cancellation.h"
#include "app/capture/capture_folder.h"
#include "app/capture/capture_write_failure.h"
#include "app/capture/mixed_tracks.h"
#include "app/library/provider_error.h"
#include "platform/audio/aac_m4a_writer.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/error.h"
#include "platform/file_removal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

namespace vellorquin {
namespace {

constexpr int kMixRate = 48000;
constexpr int kMixChannels = 2;
constexpr std::size_t kMixBlockFrames = 4096;

std::string joined(const std::vector<std::string>& texts) {
    std::string result;
    for (const auto& text : texts)
        result += (result.empty() ? "" : " ") + text;
    return result;
}

platform::audio::AudioFileReader openTrack(const std::filesystem::path& file) {
    try {
        return platform::audio::AudioFileReader(file, kMixRate, kMixChannels);
    } catch (const platform::audio::AudioFileError& error) {
        if (error.kind() == platform::audio::AudioFileErrorKind::noAudioTrack)
            throw ProviderError(std::string(MeetingRecorder::kUnreadableTrackMessage));
        throw;
    }
}

// Reads until the span is full or the file ends; returns the frames read.
std::size_t readFully(platform::audio::AudioFileReader& reader, std::span<float> into) {
    std::size_t frames = 0;
    while (frames * kMixChannels < into.size()) {
        const std::size_t got = reader.read(into.subspan(frames * kMixChannels));
        if (got == 0)
            break;
        frames += got;
    }
    return frames;
}

double durationOf(const std::filesystem::path& file) {
    return platform::audio::probe(file).duration();
}

} // namespace

MeetingRecorder::MeetingRecorder(platform::MainQueue& queue, std::shared_ptr<platform::AudioCapture> capture,
                                 Mixer mixer)
    : queue_(queue), mixer_(std::move(mixer)),
      microphone_(std::make_unique<MicrophoneRecorder>(queue, capture, CaptureKind::meetingMicrophone)),
      system_(std::make_unique<SystemAudioRecorderService>(queue, capture)), origin_(queue.now()) {}

MeetingRecorder::~MeetingRecorder() {
    // The program ends with the meeting not yet kept (its quit was cut short): what it recorded stays in the
    // capture folder, as after a kill, for the next start to keep. So do the tracks of a stop under way; a
    // mix under way stops, unmarked (the tracks hold the meeting), and ends before the program does.
    for (const std::shared_ptr<AssetExportSession>& running : exports_)
        running->cancelAndWait();
    try {
        if (microphone_->isRecording())
            microphone_->stop(false);
    } catch (const std::exception&) {
        // What reached the disk stays.
    }
    system_->leave();
}

platform::Task<void> MeetingRecorder::start(MeetingAudioSource source, std::string deviceUID) {
    source_ = source;
    origin_ = queue_.now();
    micOffset_ = 0;
    configureLiveHandler();
    files_.clear();
    recoveredFiles_.clear();
    lastWarning_.reset();

    std::exception_ptr failure;
    try {
        if (source != MeetingAudioSource::microphone) {
            co_await system_->start();
            origin_ = queue_.now(); // the meeting's time line begins when system audio flows
        }
        co_await platform::checkCancellation();
        if (source != MeetingAudioSource::system)
            co_await microphone_->start(deviceUID);
        if (source == MeetingAudioSource::mixed)
            micOffset_ = std::max(0.0, secondsSinceOrigin());
        co_await platform::checkCancellation();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No partial meeting survives a failed start.
        co_await cancelBoth();
        std::rethrow_exception(failure);
    }
}

platform::Task<std::filesystem::path> MeetingRecorder::stop() {
    std::vector<std::string> errors;
    std::optional<std::filesystem::path> microphoneTrack;
    std::optional<std::filesystem::path> systemTrack;
    // The tracks the disk refused, as far as they were written, and why the first was refused.
    std::vector<InterruptedCapture> unwritten;
    std::string unwrittenReason;
    const auto refused = [&](const CaptureWriteFailure& failure) {
        if (unwritten.empty())
            unwrittenReason = failure.reason();
        for (const InterruptedCapture& track : failure.tracks()) {
            unwritten.push_back(track);
            files_.push_back(track.file); // deleted with the rest only when the stop is cancelled
        }
    };
    if (source_ != MeetingAudioSource::system) {
        try {
            microphoneTrack = microphone_->stop(false);
            files_.push_back(*microphoneTrack);
        } catch (const CaptureWriteFailure& error) {
            errors.push_back(std::string("Microphone: ") + error.what());
            refused(error);
        } catch (const std::exception& error) {
            errors.push_back(std::string("Microphone: ") + error.what());
        }
    }
    if (source_ != MeetingAudioSource::microphone) {
        std::optional<CaptureWriteFailure> systemRefused;
        try {
            systemTrack = co_await system_->stop();
            files_.push_back(*systemTrack);
        } catch (const CaptureWriteFailure& error) {
            systemRefused = error;
        } catch (const std::exception& error) {
            errors.push_back(std::string("System audio: ") + error.what());
        }
        if (systemRefused) {
            errors.push_back(std::string("System audio: ") + systemRefused->what());
            refused(*systemRefused);
        }
    }

    std::exception_ptr failure;
    try {
        co_await platform::checkCancellation();
    } catch (...) {
        failure = std::current_exception();
    }

    // A track the disk refused ends the meeting as it stands: nothing more is written (no mix), and every
    // track, the whole ones too, is kept for the caller as far as it was written.
    if (!failure && !unwritten.empty()) {
        if (microphoneTrack)
            unwritten.push_back({*microphoneTrack, CaptureKind::meetingMicrophone});
        if (systemTrack)
            unwritten.push_back({*systemTrack, CaptureKind::meetingSystem});
        files_.clear();
        throw CaptureWriteFailure(joined(errors), unwrittenReason, std::move(unwritten));
    }

    if (!failure && microphoneTrack && systemTrack) {
        std::filesystem::path mixed;
        std::exception_ptr mixError;
        try {
            // Marked whole, the mix holds the meeting; until it is kept its tracks stay (mixed_tracks.h).
            mixed = co_await mix(*microphoneTrack, *systemTrack, micOffset_,
                                 newCaptureFile(CaptureKind::meetingMix), true);
        } catch (...) {
            mixError = std::current_exception();
        }
        if (!mixError) {
            files_.clear();
            co_return mixed;
        }
        bool cancelled = false;
        try {
            co_await platform::checkCancellation();
        } catch (const platform::CancellationError&) {
            cancelled = true;
        }
        if (cancelled) {
            failure = std::make_exception_ptr(platform::CancellationError());
        } else {
            recoveredFiles_ = {*systemTrack};
            lastWarning_ =
                "Meeting mixing failed: " + platform::describe(mixError, "Unknown error.") +
                " The microphone is being transcribed; the system track is saved separately in History "
                "for retry.";
            files_.clear();
            co_return *microphoneTrack;
        }
    } else if (!failure && (microphoneTrack || systemTrack)) {
        if (!errors.empty())
            lastWarning_ = "Only one meeting input was captured. " + joined(errors);
        files_.clear();
        co_return microphoneTrack ? *microphoneTrack : *systemTrack;
    } else if (!failure) {
        failure = std::make_exception_ptr(ProviderError(joined(errors)));
    }

    if (platform::isCancellation(failure)) {
        // The stop is cut short with the meeting unfinished (the run ends): what a mix wrote of itself is
        // gone, and the tracks stay, whole, for the next start to keep.
        files_.clear();
        co_await cancelBoth();
        std::rethrow_exception(failure);
    }
    co_await cancel();
    std::rethrow_exception(failure);
}

platform::Task<void> MeetingRecorder::cancel() {
    co_await cancelBoth();
    for (const auto& file : files_)
        platform::removeIgnoringErrors(file);
    files_.clear();
}

platform::Task<void> MeetingRecorder::cancelBoth() {
    microphone_->cancel();
    co_await system_->cancel();
}

platform::Task<std::filesystem::path> MeetingRecorder::mix(std::filesystem::path microphone,
                                                           std::filesystem::path system, double offset,
                                                           std::filesystem::path output, bool marked) {
    auto session = std::make_shared<AssetExportSession>([=, mixer = mixer_](std::stop_token stop) {
        mixer(system, microphone, offset, output, stop);
        if (marked)
            markMixedTracks({output, {microphone, system}});
    });
    auto cancellation = std::make_shared<AssetExportCancellation>();
    cancellation->setSession(session);

    auto exportMix = [session, cancellation](std::stop_token token) {
        // A cancelled task cancels the export; the work sees it between blocks.
        std::stop_callback onCancel(token, [cancellation] { cancellation->cancel(); });
        session->exportAndWait();
    };
    exports_.push_back(session);
    std::exception_ptr waitError;
    try {
        co_await platform::background(exportMix);
    } catch (...) {
        waitError = std::current_exception();
    }
    std::erase(exports_, session);
    if (!waitError && session->status() == AssetExportSession::Status::completed)
        co_return output;
    removeMixKeepingTracks(output); // a mark first: the tracks hold the meeting again
    if (waitError)
        std::rethrow_exception(waitError);
    if (session->status() == AssetExportSession::Status::cancelled)
        throw platform::CancellationError();
    if (const auto error = session->error())
        std::rethrow_exception(error);
    throw ProviderError(std::string(kMixUnavailableMessage));
}

void MeetingRecorder::mixTracks(const std::filesystem::path& system, const std::filesystem::path& microphone,
                                double offset, const std::filesystem::path& output, std::stop_token stop) {
    auto systemReader = openTrack(system);
    auto microphoneReader = openTrack(microphone);
    platform::audio::AacM4aWriter writer(output, kMixRate, kMixChannels, 128000);
    const auto delay = static_cast<std::int64_t>(std::llround(std::max(0.0, offset) * kMixRate));
    const auto block = static_cast<std::int64_t>(kMixBlockFrames);
    std::vector<float> systemBlock(kMixBlockFrames * kMixChannels);
    std::vector<float> microphoneBlock(kMixBlockFrames * kMixChannels);
    std::vector<float> mixed(kMixBlockFrames * kMixChannels);
    bool microphoneEnded = false;
    for (std::int64_t position = 0;; position += block) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        std::ranges::fill(systemBlock, 0.0f);
        std::ranges::fill(microphoneBlock, 0.0f);
        const auto systemFrames = static_cast<std::int64_t>(readFully(systemReader, systemBlock));
        // The microphone starts `delay` frames into the mix: silence before it.
        const std::int64_t lead = std::clamp<std::int64_t>(delay - position, 0, block);
        std::int64_t microphoneFrames = 0;
        if (!microphoneEnded && lead < block) {
            microphoneFrames = static_cast<std::int64_t>(
                readFully(microphoneReader,
                          std::span(microphoneBlock).subspan(static_cast<std::size_t>(lead * kMixChannels))));
            microphoneEnded = microphoneFrames < block - lead;
        }
        const std::int64_t frames =
            std::max({systemFrames, microphoneFrames > 0 ? lead + microphoneFrames : 0,
                      microphoneEnded ? std::int64_t{0} : lead});
        if (frames == 0)
            break;
        for (std::size_t i = 0; i < static_cast<std::size_t>(frames * kMixChannels); ++i)
            mixed[i] = 0.5f * (systemBlock[i] + microphoneBlock[i]);
        writer.write(std::span(mixed).first(static_cast<std::size_t>(frames * kMixChannels)));
    }
    writer.close();
}

std::filesystem::path MeetingRecorder::microphoneSnapshot() {
    if (!microphone_->isRecording() || microphone_->sink() == nullptr)
        throw ProviderError(std::string(MicrophoneRecorder::kNotActiveMessage));
    return microphone_->sink()->timedSnapshot().path;
}

std::filesystem::path MeetingRecorder::systemSnapshot() {
    if (!system_->isRecording() || system_->sink() == nullptr)
        throw ProviderError(std::string(SystemAudioRecorderService::kNotActiveMessage));
    return system_->sink()->snapshot();
}

platform::Task<std::filesystem::path> MeetingRecorder::snapshot() {
    if (source_ == MeetingAudioSource::microphone)
        co_return microphoneSnapshot();
    if (source_ == MeetingAudioSource::system)
        co_return systemSnapshot();

    std::optional<std::filesystem::path> microphone;
    std::optional<std::filesystem::path> system;
    try {
        microphone = microphoneSnapshot();
    } catch (const AudioSnapshotError&) {
    }
    try {
        system = systemSnapshot();
    } catch (const AudioSnapshotError&) {
    } catch (...) {
        if (microphone)
            platform::removeIgnoringErrors(*microphone);
        throw;
    }
    if (microphone && system) {
        std::filesystem::path mixed;
        std::exception_ptr failure;
        try {
            // The microphone preview ends when the system preview does.
            const double offset = std::max(0.0, durationOf(*system) - durationOf(*microphone));
            mixed = co_await mix(*microphone, *system, offset, newPreviewFile("m4a"), false);
        } catch (...) {
            failure = std::current_exception();
        }
        platform::removeIgnoringErrors(*microphone);
        platform::removeIgnoringErrors(*system);
        if (failure)
            std::rethrow_exception(failure);
        co_return mixed;
    }
    if (microphone)
        co_return *microphone;
    if (system)
        co_return *system;
    throw AudioSnapshotError::notReady();
}

platform::Task<LocalWhisperSnapshot> MeetingRecorder::liveWhisperSnapshot() {
    if (source_ == MeetingAudioSource::microphone) {
        if (!microphone_->isRecording() || microphone_->sink() == nullptr)
            throw AudioSnapshotError::notReady();
        co_return microphone_->sink()->timedSnapshot();
    }
    const auto file = co_await snapshot();
    co_return LocalWhisperSnapshot{file, std::max(0.0, secondsSinceOrigin())};
}

void MeetingRecorder::setLiveBufferHandler(PcmBufferHandler handler) {
    liveBufferHandler_ = std::move(handler);
    configureLiveHandler();
}

void MeetingRecorder::setLiveMicrophoneBufferHandler(PcmBufferHandler handler) {
    liveMicrophoneBufferHandler_ = std::move(handler);
    configureLiveHandler();
}

void MeetingRecorder::setLiveSystemBufferHandler(PcmBufferHandler handler) {
    liveSystemBufferHandler_ = std::move(handler);
    configureLiveHandler();
}

void MeetingRecorder::setWriteFailureHandler(std::function<void()> handler) {
    microphone_->setWriteFailureHandler(handler);
    system_->setWriteFailureHandler(std::move(handler));
}

void MeetingRecorder::configureLiveHandler() {
    PcmBufferHandler microphoneHandler;
    if (source_ != MeetingAudioSource::system)
        microphoneHandler = liveMicrophoneBufferHandler_                ? liveMicrophoneBufferHandler_
                            : source_ == MeetingAudioSource::microphone ? liveBufferHandler_
                                                                        : PcmBufferHandler{};
    PcmBufferHandler systemHandler;
    if (source_ != MeetingAudioSource::microphone)
        systemHandler = liveSystemBufferHandler_                ? liveSystemBufferHandler_
                        : source_ == MeetingAudioSource::system ? liveBufferHandler_
                                                                : PcmBufferHandler{};
    microphone_->setLiveBufferHandler(std::move(microphoneHandler));
    system_->setLiveBufferHandler(std::move(systemHandler));
}

double MeetingRecorder::secondsSinceOrigin() const {
    return std::chrono::duration<double>(queue_.now() - origin_).count();
}

} // namespace vellorquin
