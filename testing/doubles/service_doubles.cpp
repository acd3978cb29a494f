#include "testing/doubles/service_doubles.h"

#include "app/library/app_error.h"
#include "platform/task.h"

namespace vellorquin::doubles {

void FakeLiveMeetingTranslation::beginCapture(const std::optional<AppSettings>&) {
    if (beginFailure)
        throw AppError(*beginFailure);
    isCapturing = true;
}

void FakeProvisionalPreviews::start(AudioRecorderService&, TranscriptionRequest request, TextCallback update,
                                    TextCallback error) {
    requests.push_back(std::move(request));
    onUpdate = std::move(update);
    onError = std::move(error);
}

void FakeProvisionalPreviews::start(SnapshotProvider, TranscriptionRequest request, TextCallback update,
                                    TextCallback error) {
    requests.push_back(std::move(request));
    onUpdate = std::move(update);
    onError = std::move(error);
}

std::optional<ConfigurationSyncService::Snapshot>
FakeConfigurationSync::inspect(const std::filesystem::path&) {
    if (failure)
        throw AppError(*failure);
    return sharedSnapshot;
}

LibraryState FakeConfigurationSync::pull(const std::filesystem::path&) {
    if (failure)
        throw AppError(*failure);
    return sharedLibrary.value_or(LibraryState{});
}

ConfigurationSyncService::PushResult FakeConfigurationSync::push(const LibraryState& library,
                                                                 const std::filesystem::path&) {
    if (failure)
        throw AppError(*failure);
    pushed.push_back(library);
    return pushResult;
}

void FakeConfigurationSync::startAutomatic(const std::filesystem::path& folder, InitialChoice initialChoice,
                                           LocalState localState_, ApplyRemote applyRemote_,
                                           StatusCallback onStatus_) {
    running = false;
    if (failure)
        throw AppError(*failure);
    startedWith = initialChoice;
    startedFolder = folder;
    localState = std::move(localState_);
    applyRemote = std::move(applyRemote_);
    onStatus = std::move(onStatus_);
    running = true;
}

platform::Task<std::vector<SpeakerTimeRange>>
FakeOfflineDiarization::ranges(std::filesystem::path audioPath, std::filesystem::path modelDirectory) {
    calls.push_back({std::move(audioPath), std::move(modelDirectory)});
    if (onCall)
        onCall();
    if (failure)
        throw AppError(*failure);
    co_return turns;
}

platform::Task<void> FakeWorkflowRunner::perform(WorkflowAction action) {
    if (duration.count() > 0)
        co_await platform::sleepFor(duration);
    if (onPerform)
        onPerform(action);
    performed.push_back(std::move(action));
    co_return;
}

} // namespace vellorquin::doubles
