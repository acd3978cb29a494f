#include "app/dictation/snapshot_provisional_transcription_service.h"

#include "app/capture/audio_snapshot_error.h"
#include "app/library/provider_error.h"
#include "app/transcription/transcription_service.h"
#include "platform/file_removal.h"

#include <exception>
#include <system_error>

namespace vellorquin {
namespace {

using Service = SnapshotProvisionalTranscriptionService;

// What a failed pass means for the loop.
enum class Next { retry, end };

struct Classification {
    Next next = Next::end;
    std::optional<std::string> report;
};

Classification classify(const std::exception_ptr& failure, int& silentSnapshots) {
    try {
        std::rethrow_exception(failure);
    } catch (const platform::CancellationError&) {
        return {};
    } catch (const AudioSnapshotError&) {
        if (silentSnapshots >= Service::kSilentSnapshotRetries)
            return {Next::end, std::string(Service::kNoAudioSamples)};
        ++silentSnapshots;
        return {Next::retry, std::nullopt};
    } catch (const std::exception& error) {
        return {Next::end, std::string(error.what())};
    } catch (...) {
        return {Next::end, std::string("The preview failed.")};
    }
}

platform::Task<void> previewLoop(ProvisionalTranscriptionService::SnapshotProvider snapshot,
                                 TranscriptionRequest request,
                                 ProvisionalTranscriptionService::TextCallback onUpdate,
                                 ProvisionalTranscriptionService::TextCallback onError) {
    int silentSnapshots = 0;
    for (;;) {
        co_await platform::checkCancellation();
        co_await platform::sleepFor(Service::kInterval);

        std::filesystem::path file;
        std::exception_ptr failure;
        try {
            file = co_await snapshot();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            silentSnapshots = 0;
            if (co_await platform::cancellationRequested()) {
                platform::removeIgnoringErrors(file);
                co_return;
            }
            TranscriptionRequest pass = request;
            pass.audioPath = file;
            std::optional<TranscriptionResult> result;
            try {
                auto transcription = TranscriptionService::transcribeDetailed(pass);
                result = co_await std::move(transcription);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                if (co_await platform::cancellationRequested()) {
                    platform::removeIgnoringErrors(file);
                    co_return;
                }
                if (!result->text.empty())
                    onUpdate(result->text);
                platform::removeIgnoringErrors(file);
                continue;
            }
            platform::removeIgnoringErrors(file);
        }

        const Classification outcome = classify(failure, silentSnapshots);
        const bool cancelled = co_await platform::cancellationRequested();
        if (outcome.report && !cancelled)
            onError(*outcome.report);
        if (outcome.next == Next::end || cancelled)
            co_return;
    }
}

} // namespace

void SnapshotProvisionalTranscriptionService::start(AudioRecorderService& recorder,
                                                    TranscriptionRequest request, TextCallback onUpdate,
                                                    TextCallback onError) {
    SnapshotProvider snapshot = [&recorder]() -> platform::Task<std::filesystem::path> {
        MicrophoneAudioSink* sink = recorder.isRecording() ? recorder.sink() : nullptr;
        if (sink == nullptr)
            throw ProviderError(std::string(kNoRecording));
        co_return sink->timedSnapshot().path;
    };
    start(std::move(snapshot), std::move(request), std::move(onUpdate), std::move(onError));
}

void SnapshotProvisionalTranscriptionService::start(SnapshotProvider snapshot, TranscriptionRequest request,
                                                    TextCallback onUpdate, TextCallback onError) {
    stop();
    task_ = platform::spawn(
        queue_, [snapshot = std::move(snapshot), request = std::move(request), onUpdate = std::move(onUpdate),
                 onError = std::move(onError)] { return previewLoop(snapshot, request, onUpdate, onError); });
}

} // namespace vellorquin
