#include "testing/doubles/capture_doubles.h"

#include "app/capture/no_speech_detected.h"
#include "app/library/provider_error.h"
#include "platform/file_removal.h"

namespace vellorquin::doubles {

namespace {

void capture(const std::optional<std::filesystem::path>& source, const std::filesystem::path& file) {
    if (source && !file.empty())
        std::filesystem::copy_file(*source, file, std::filesystem::copy_options::overwrite_existing);
}

void removeIfSet(const std::filesystem::path& file) {
    if (!file.empty())
        platform::removeIgnoringErrors(file);
}

} // namespace

platform::Task<void> FakeAudioRecorder::start(std::string deviceUID) {
    startedDevices.push_back(deviceUID);
    if (startDelay.count() > 0)
        co_await platform::sleepFor(startDelay);
    capture(source, recordingFile);
    if (startFailure)
        throw ProviderError(*startFailure);
    recording = true;
}

std::filesystem::path FakeAudioRecorder::stop(bool) {
    ++stops;
    if (!recording)
        throw ProviderError("No recording is active.");
    recording = false;
    if (stopFailure)
        throw ProviderError(*stopFailure);
    return recordingFile;
}

void FakeAudioRecorder::cancel() {
    ++cancels;
    recording = false;
    removeIfSet(recordingFile);
}

platform::Task<void> FakeMeetingRecorder::start(MeetingAudioSource meetingSource, std::string) {
    startedSources.push_back(meetingSource);
    if (startDelay.count() > 0)
        co_await platform::sleepFor(startDelay);
    capture(source, recordingFile);
    if (startFailure)
        throw ProviderError(*startFailure);
    recording = true;
}

platform::Task<std::filesystem::path> FakeMeetingRecorder::stop() {
    if (stopDelay.count() > 0)
        co_await platform::sleepFor(stopDelay);
    recording = false;
    co_return recordingFile;
}

platform::Task<void> FakeMeetingRecorder::cancel() {
    ++cancels;
    if (cancelDelay.count() > 0)
        co_await platform::sleepFor(cancelDelay);
    recording = false;
    removeIfSet(recordingFile);
    for (const auto& file : recovered)
        removeIfSet(file);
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

platform::Task<std::string> FakeStreamingSpeech::finish(double timeout) {
    finishTimeouts.push_back(timeout);
    if (finishDelay.count() > 0)
        co_await platform::sleepFor(finishDelay);
    running = false;
    if (finishHearsNoSpeech)
        throw NoSpeechDetected();
    if (finishFailure)
        throw ProviderError(*finishFailure);
    co_return finalTranscript;
}

void FakeStreamingSpeech::stop() {
    ++stops;
    running = false;
    run = platform::Uuid::random();
}

PcmBufferHandler FakeStreamingSpeech::audioSink(StreamingSpeechSource) {
    return [this, madeFor = run](const PcmBufferView& buffer) {
        if (run != madeFor)
            return;
        ++buffersReceived;
        if (buffer.sampleRate > 0 && buffer.channels > 0)
            secondsReceived +=
                static_cast<double>(buffer.samples.size()) / buffer.channels / buffer.sampleRate;
    };
}

} // namespace vellorquin::doubles
