#include "testing/doubles/capture_doubles.h"

#include "app/transcription/provider_error.h"

namespace vellorquin::doubles {

platform::Task<void> FakeAudioRecorder::start(std::string deviceUID) {
    startedDevices.push_back(deviceUID);
    if (startFailure)
        throw ProviderError(*startFailure);
    recording = true;
    co_return;
}

std::filesystem::path FakeAudioRecorder::stop(bool) {
    ++stops;
    if (!recording)
        throw ProviderError("No recording is active.");
    recording = false;
    return recordingFile;
}

void FakeAudioRecorder::cancel() {
    ++cancels;
    recording = false;
}

platform::Task<void> FakeMeetingRecorder::start(MeetingAudioSource source, std::string) {
    startedSources.push_back(source);
    if (startFailure)
        throw ProviderError(*startFailure);
    recording = true;
    co_return;
}

platform::Task<std::filesystem::path> FakeMeetingRecorder::stop() {
    recording = false;
    co_return recordingFile;
}

platform::Task<void> FakeMeetingRecorder::cancel() {
    ++cancels;
    recording = false;
    co_return;
}

platform::Task<std::filesystem::path> FakeMeetingRecorder::snapshot() {
    co_return snapshotFile;
}

platform::Task<LocalWhisperSnapshot> FakeMeetingRecorder::liveWhisperSnapshot() {
    co_return LocalWhisperSnapshot{snapshotFile, 0};
}

platform::Task<void> FakeStreamingSpeech::start(std::string language_, std::vector<std::string> vocabulary_,
                                                std::vector<StreamingSpeechSource> sources_, bool,
                                                TextCallback onUpdate_, TextCallback onError_) {
    if (startFailure)
        throw ProviderError(*startFailure);
    language = std::move(language_);
    vocabulary = std::move(vocabulary_);
    sources = std::move(sources_);
    onUpdate = std::move(onUpdate_);
    onError = std::move(onError_);
    running = true;
    co_return;
}

platform::Task<std::string> FakeStreamingSpeech::finish(double) {
    running = false;
    co_return finalTranscript;
}

void FakeStreamingSpeech::stop() {
    ++stops;
    running = false;
    run = platform::Uuid::random();
}

PcmBufferHandler FakeStreamingSpeech::audioSink(StreamingSpeechSource) {
    return [this, madeFor = run](const PcmBufferView&) {
        if (run == madeFor)
            ++buffersReceived;
    };
}

} // namespace vellorquin::doubles
