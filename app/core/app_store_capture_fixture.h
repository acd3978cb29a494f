#pragma once

#include "app/core/app_store_fixture.h"
#include "app/transcription/transcription_test_media.h"

#include <filesystem>
#include <functional>
#include <string>

namespace vellorquin {

// A store whose microphone "captures" real speech: the recorder doubles copy a WAV spoken by espeak-ng into
// a capture folder outside the library, as the real recorders write their captures to a temporary folder.
class AppStoreCaptureFixture : public AppStoreFixture {
protected:
    AppStoreCaptureFixture() { std::filesystem::create_directories(captureFolder()); }

    std::filesystem::path captureFolder() const { return dir / "capture"; }

    // A short dictation, made once per test, in 32-bit float samples as the real recorders write their
    // captures (a 16-bit WAV would make every reading search it for disguised audio first).
    const std::filesystem::path& speech() {
        if (speech_.empty()) {
            const auto spoken =
                test_media::speak(dir / "spoken.wav", "Send the quarterly report to Dana tomorrow.");
            speech_ = test_media::sox(spoken, dir / "speech.wav", {"-e", "floating-point", "-b", "32"});
        }
        return speech_;
    }
    // One second of digital silence (without dither, which would add noise).
    std::filesystem::path silence() {
        const auto file = dir / "silence.wav";
        test_media::run(
            {"sox", "-D", "-n", "-r", "16000", "-c", "1", "-b", "16", file.string(), "trim", "0", "1"});
        return file;
    }

    // A store over a saved library with these settings, whose recorders capture `source`.
    AppStore& startWith(const std::function<void(AppSettings&)>& settings = {},
                        const std::filesystem::path& source = {}) {
        std::filesystem::remove_all(recordingsFolder()); // a fresh store, also within one test
        LibraryState library;
        if (settings)
            settings(library.settings);
        storeLibrary(library);
        AppStore& s = start();
        const auto& file = source.empty() ? speech() : source;
        recorder().source = file;
        recorder().recordingFile = captureFolder() / "dictation.wav";
        meetingRecorder().source = file;
        meetingRecorder().recordingFile = captureFolder() / "meeting.wav";
        return s;
    }

    void settle() { queue.runUntilIdle(); }
    // Starts a capture and lets its start task run to the recording state.
    void record(AppStore& s, bool asMeeting = false, bool asCommand = false) {
        s.toggleRecording(asMeeting, std::nullopt, std::nullopt, asCommand);
        settle();
    }

    doubles::FakeAudioRecorder& recorder() { return *doubles->recorder; }
    doubles::FakeMeetingRecorder& meetingRecorder() { return *doubles->meetingRecorder; }
    doubles::FakeStreamingSpeech& streaming() { return *doubles->streamingSpeech; }
    doubles::FakeSoundControl& sound() { return *doubles->soundControl; }
    const std::vector<ProcessingJob>& jobs() { return doubles->processing.jobs(); }
    std::filesystem::path recordingsFolder() const { return root() / "Recordings"; }

private:
    std::filesystem::path speech_;
};

} // namespace vellorquin
