#include "app/capture/capture_test_support.h"
#include "app/capture/capture_write_failure.h"
#include "app/capture/interrupted_capture.h"
#include "app/capture/meeting_recorder.h"
#include "app/capture/mixed_tracks.h"
#include "app/library/provider_error.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/audio/wav_writer.h"
#include "platform/pulse_audio.h"
#include "testing/file_size_limit.h"
#include "testing/platform/fake_audio_capture.h"
#include "testing/pulse_server.h"
#include "testing/sound_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace vellorquin {
namespace {

using capture_testing::CaptureFolderFixture;
using capture_testing::filesIn;
using capture_testing::messageOf;
using capture_testing::runTask;
using testing_support::tone;
using Source = MeetingAudioSource;
namespace audio = platform::audio;

// Root mean square of the first channel between two times.
double rms(const audio::AudioBuffer& buffer, double from, double to) {
    const auto channels = static_cast<std::size_t>(buffer.channels);
    const auto first = static_cast<std::size_t>(from * buffer.sampleRate);
    const auto last = std::min(buffer.frameCount(), static_cast<std::size_t>(to * buffer.sampleRate));
    double sum = 0;
    for (std::size_t i = first; i < last; ++i)
        sum += static_cast<double>(buffer.samples[i * channels]) * buffer.samples[i * channels];
    return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
}

void writeWave(const std::filesystem::path& file, int rate, int channels, const std::vector<float>& samples) {
    audio::WavWriter writer(file, rate, channels, audio::WavSampleFormat::float32);
    writer.write(samples);
    writer.close();
}

TEST(MeetingMix, TheMicrophoneStartsAtTheOffsetAndBothTracksAreHalved) {
    testing_support::TempDir folder;
    // One second of silence from the system, half a second of microphone in its own rate and channel count.
    writeWave(folder / "system.wav", 48000, 2, std::vector<float>(48000 * 2, 0.0f));
    writeWave(folder / "microphone.wav", 44100, 1, tone(44100, 1, 0.5, 0.8f));
    MeetingRecorder::mixTracks(folder / "system.wav", folder / "microphone.wav", 0.3, folder / "mix.m4a", {});

    const auto mixed = audio::readAll(folder / "mix.m4a");
    EXPECT_EQ(mixed.sampleRate, 48000);
    EXPECT_EQ(mixed.channels, 2);
    EXPECT_NEAR(mixed.duration(), 1.0, 0.03);
    EXPECT_LT(rms(mixed, 0.0, 0.28), 0.01);                        // before the microphone
    EXPECT_NEAR(rms(mixed, 0.32, 0.78), 0.4 / std::sqrt(2), 0.03); // 0.8 × 0.5, as rms of a sine
    EXPECT_LT(rms(mixed, 0.82, 1.0), 0.01);                        // after it
}

TEST(MeetingMix, AMicrophoneLongerThanTheSystemTrackLengthensTheMix) {
    testing_support::TempDir folder;
    writeWave(folder / "system.wav", 48000, 2, tone(48000, 2, 0.5));
    writeWave(folder / "microphone.wav", 48000, 1, tone(48000, 1, 1.0));
    MeetingRecorder::mixTracks(folder / "system.wav", folder / "microphone.wav", 0.5, folder / "mix.m4a", {});
    EXPECT_NEAR(audio::probe(folder / "mix.m4a").duration(), 1.5, 0.03);
}

TEST(MeetingMix, ATrackWithoutAudioCannotBeRead) {
    testing_support::TempDir folder;
    writeWave(folder / "system.wav", 48000, 2, tone(48000, 2, 0.2));
    testing_support::writeFile(folder / "microphone.wav", "not audio");
    EXPECT_THROW(MeetingRecorder::mixTracks(folder / "system.wav", folder / "microphone.wav", 0,
                                            folder / "mix.m4a", {}),
                 platform::Error);
}

// A meeting over scripted capture: the test delivers the microphone's and the system's blocks.
class Meeting : public ::testing::Test, protected CaptureFolderFixture {
protected:
    explicit Meeting(MeetingRecorder::Mixer mixer = &MeetingRecorder::mixTracks)
        : meeting(queue, capture, std::move(mixer)) {}

    void start(Source source) {
        runTask(queue, [&] { return meeting.start(source, ""); });
    }
    std::filesystem::path stop() {
        return runTask(queue, [&] { return meeting.stop(); });
    }
    std::string stopFailure() {
        return messageOf([&] { stop(); });
    }
    void speak(double seconds) { ASSERT_TRUE(capture->deliverInput(tone(48000, 1, seconds))); }
    void play(double seconds) { ASSERT_TRUE(capture->deliverOutput(tone(48000, 2, seconds))); }

    platform::ManualMainQueue queue;
    std::shared_ptr<platform::FakeAudioCapture> capture = std::make_shared<platform::FakeAudioCapture>();
    MeetingRecorder meeting;
};

TEST_F(Meeting, AOneSourceMeetingReturnsItsOwnTrackAndTouchesNothingElse) {
    start(Source::microphone);
    EXPECT_EQ(capture->outputRecordings, 0);
    speak(0.5);
    const auto microphone = stop();
    EXPECT_EQ(microphone.extension(), ".wav");
    EXPECT_FALSE(meeting.lastWarning());

    start(Source::system);
    EXPECT_EQ(capture->recordedSources.size(), 1u); // only the microphone meeting's
    play(0.5);
    const auto system = stop();
    EXPECT_EQ(system.extension(), ".m4a");
    EXPECT_EQ(audio::probe(system).codec, "aac");
    EXPECT_TRUE(meeting.recoveredFiles().empty());
}

// The mix is delivered marked as whole with the two tracks it was made of, which stay beside it until it is
// kept, and go then, its mark after them.
TEST_F(Meeting, AMixedMeetingDeliversOneMixMarkedWithItsTracks) {
    start(Source::mixed);
    EXPECT_GE(meeting.microphoneOffset(), 0.0);
    play(1.0);
    speak(1.0);
    const auto mixed = stop();
    const auto info = audio::probe(mixed);
    EXPECT_EQ(info.codec, "aac");
    EXPECT_NEAR(info.duration(), 1.0 + meeting.microphoneOffset(), 0.03);
    EXPECT_FALSE(meeting.lastWarning());

    EXPECT_EQ(interruptedCaptures(filesIn(temporaryFolder())),
              (std::vector<InterruptedCapture>{{mixed, CaptureKind::meetingMix}}));
    const std::vector<std::filesystem::path> tracks = heldByMarkedMixes(filesIn(temporaryFolder()));
    ASSERT_EQ(tracks.size(), 2u);
    for (const std::filesystem::path& track : tracks)
        EXPECT_NEAR(audio::probe(track).duration(), 1.0, 0.03) << track;
    releaseMixedTracks(mixed);
    EXPECT_EQ(filesIn(temporaryFolder()), std::vector<std::filesystem::path>{mixed});
}

TEST_F(Meeting, OneInputFailingGivesTheOtherWithAWarning) {
    start(Source::mixed);
    speak(0.5);
    // The system audio never played.
    const auto microphone = stop();
    EXPECT_EQ(microphone.extension(), ".wav");
    EXPECT_EQ(meeting.lastWarning(), "Only one meeting input was captured. System audio: No system audio was "
                                     "captured. Play audio and check the sound output in system settings.");

    start(Source::mixed);
    EXPECT_FALSE(meeting.lastWarning());
    play(0.5);
    meeting.microphone().cancel(); // the microphone recording is gone by the stop
    const auto system = stop();
    EXPECT_EQ(system.extension(), ".m4a");
    EXPECT_EQ(meeting.lastWarning(),
              "Only one meeting input was captured. Microphone: No recording is active.");

    start(Source::mixed);
    speak(0.5);
    play(0.5);
    ASSERT_TRUE(capture->breakOutput("The sound server ended the recording (Connection terminated)."));
    EXPECT_EQ(stop().extension(), ".wav");
    EXPECT_EQ(meeting.lastWarning(),
              "Only one meeting input was captured. System audio: The sound server ended "
              "the recording (Connection terminated).");
}

// The disk refuses the system audio part-way (a file-size limit, as a full disk): the meeting says so at
// once, and its stop mixes nothing and deletes nothing: both tracks are handed over, each as far as it was
// written.
TEST_F(Meeting, ATrackTheDiskRefusesEndsTheMeetingWithEveryTrackKept) {
    int refusals = 0;
    meeting.setWriteFailureHandler([&] { ++refusals; });
    start(Source::mixed);
    speak(1.0);
    {
        testing_support::FileSizeLimit limit(48 *
                                             1024); // about three of the system track's one-second pieces
        play(6.0);
    }
    queue.runUntilIdle();
    EXPECT_EQ(refusals, 1);

    std::optional<CaptureWriteFailure> refused;
    try {
        stop();
    } catch (const CaptureWriteFailure& failure) {
        refused = failure;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason(), "File too large");
    EXPECT_TRUE(std::string(refused->what()).starts_with("System audio: Could not write the audio file "))
        << refused->what();
    ASSERT_EQ(refused->tracks().size(), 2u);
    std::vector<std::filesystem::path> kept;
    for (const InterruptedCapture& track : refused->tracks()) {
        kept.push_back(track.file);
        EXPECT_TRUE(completeInterruptedCapture(track).holdsAudio) << track.file;
    }
    EXPECT_EQ(refused->tracks()[0].kind, CaptureKind::meetingSystem);
    EXPECT_EQ(refused->tracks()[1].kind, CaptureKind::meetingMicrophone);
    EXPECT_NEAR(audio::probe(kept[1]).duration(), 1.0, 1e-9) << "the microphone whole";
    const double system = audio::probe(kept[0]).duration();
    EXPECT_GE(system, 1.0) << "the system audio up to its last whole piece";
    EXPECT_LT(system, 6.0);
    std::sort(kept.begin(), kept.end());
    auto files = filesIn(temporaryFolder());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, kept) << "no mix, nothing deleted";
    EXPECT_FALSE(meeting.lastWarning());
}

TEST_F(Meeting, WhenNoInputIsCapturedEverythingIsCancelled) {
    start(Source::mixed);
    meeting.microphone().cancel();
    EXPECT_EQ(stopFailure(),
              "Microphone: No recording is active. System audio: No system audio was captured. Play "
              "audio and check the sound output in system settings.");
    EXPECT_TRUE(filesIn(temporaryFolder()).empty());

    start(Source::system);
    EXPECT_EQ(stopFailure(),
              "System audio: No system audio was captured. Play audio and check the sound output "
              "in system settings.");
    EXPECT_TRUE(filesIn(temporaryFolder()).empty());
}

TEST_F(Meeting, AFailedStartCancelsBothRecorders) {
    capture->failNextRecord(
        platform::AudioCaptureError(platform::AudioCaptureError::Kind::noOutput, 5, "no output"));
    EXPECT_THROW(start(Source::mixed), ProviderError);
    EXPECT_FALSE(meeting.microphone().isRecording());
    EXPECT_FALSE(capture->inputRunning());
    EXPECT_TRUE(filesIn(temporaryFolder()).empty());
}

TEST_F(Meeting, CancelStopsBothAndDeletesEverything) {
    start(Source::mixed);
    speak(0.2);
    play(0.2);
    runTask(queue, [&] { return meeting.cancel(); });
    EXPECT_FALSE(capture->inputRunning());
    EXPECT_FALSE(capture->outputRunning());
    EXPECT_TRUE(filesIn(temporaryFolder()).empty());
}

TEST_F(Meeting, LiveHandlersReachTheSourcesTheRoutingGives) {
    struct Case {
        const char* name;
        Source source;
        bool general, microphoneHandler, systemHandler;
        // Which handler each track's blocks reach: 'g' general, 'm' microphone, 's' system, '-' none.
        char microphoneTrack, systemTrack;
    };
    const Case cases[] = {
        {"microphone meeting, general only", Source::microphone, true, false, false, 'g', '-'},
        {"system meeting, general only", Source::system, true, false, false, '-', 'g'},
        {"mixed meeting ignores the general handler", Source::mixed, true, false, false, '-', '-'},
        {"mixed meeting with both track handlers", Source::mixed, true, true, true, 'm', 's'},
        {"a track handler wins over the general one", Source::microphone, true, true, true, 'm', '-'},
    };
    for (const auto& c : cases) {
        std::string reached;
        const auto recordAs = [&](char name) {
            return [&reached, name](const PcmBufferView&) { reached += name; };
        };
        meeting.setLiveBufferHandler(c.general ? recordAs('g') : PcmBufferHandler{});
        meeting.setLiveMicrophoneBufferHandler(c.microphoneHandler ? recordAs('m') : PcmBufferHandler{});
        meeting.setLiveSystemBufferHandler(c.systemHandler ? recordAs('s') : PcmBufferHandler{});
        start(c.source);
        std::string expected;
        if (c.source != Source::system) {
            speak(0.1);
            if (c.microphoneTrack != '-')
                expected += c.microphoneTrack;
        }
        if (c.source != Source::microphone) {
            play(0.1);
            if (c.systemTrack != '-')
                expected += c.systemTrack;
        }
        EXPECT_EQ(reached, expected) << c.name;
        runTask(queue, [&] { return meeting.cancel(); });
    }
}

TEST_F(Meeting, SnapshotsFollowTheSourcesThatHaveAudio) {
    start(Source::mixed);
    EXPECT_THROW(runTask(queue, [&] { return meeting.snapshot(); }), AudioSnapshotError);
    play(2.0);
    // Before the microphone has audio: the system preview alone.
    const auto systemOnly = runTask(queue, [&] { return meeting.snapshot(); });
    EXPECT_EQ(systemOnly.extension(), ".wav");
    EXPECT_EQ(audio::probe(systemOnly).channels, 1);
    speak(1.0);
    const auto both = runTask(queue, [&] { return meeting.snapshot(); });
    EXPECT_EQ(both.extension(), ".m4a");
    // The microphone preview is aligned with the end of the system one.
    EXPECT_NEAR(audio::probe(both).duration(), 2.0, 0.03);
    queue.advance(std::chrono::seconds(3));
    const auto live = runTask(queue, [&] { return meeting.liveWhisperSnapshot(); });
    EXPECT_DOUBLE_EQ(live.end, 3.0); // wall time since the system audio began, not the audio held
    // The two previews that made the mix are gone; the caller owns the rest.
    EXPECT_EQ(filesIn(temporaryFolder()).size(), 2u + 3u);
}

TEST_F(Meeting, ASnapshotNeedsItsRecorder) {
    start(Source::microphone);
    EXPECT_THROW(runTask(queue, [&] { return meeting.liveWhisperSnapshot(); }), AudioSnapshotError);
    speak(0.5);
    EXPECT_DOUBLE_EQ(runTask(queue, [&] { return meeting.liveWhisperSnapshot(); }).end, 0.5);
    meeting.microphone().cancel();
    try {
        runTask(queue, [&] { return meeting.snapshot(); });
        ADD_FAILURE() << "a snapshot without a recording";
    } catch (const ProviderError& error) {
        EXPECT_STREQ(error.what(), "No recording is active.");
    }
}

class MeetingWithFailingMix : public Meeting {
protected:
    MeetingWithFailingMix()
        : Meeting([](const auto&, const auto&, double, const std::filesystem::path& output, std::stop_token) {
              testing_support::writeFile(output, "half a file");
              throw ProviderError("The encoder gave up.");
          }) {}
};

TEST_F(MeetingWithFailingMix, TheMicrophoneTrackIsDeliveredAndTheSystemTrackRecovered) {
    start(Source::mixed);
    speak(0.5);
    play(0.5);
    const auto microphone = stop();
    EXPECT_EQ(microphone.extension(), ".wav");
    ASSERT_EQ(meeting.recoveredFiles().size(), 1u);
    EXPECT_EQ(meeting.recoveredFiles()[0].extension(), ".m4a");
    EXPECT_EQ(meeting.lastWarning(),
              "Meeting mixing failed: The encoder gave up. The microphone is being "
              "transcribed; the system track is saved separately in History for retry.");
    // Both tracks stay; the partial mix does not.
    auto files = filesIn(temporaryFolder());
    std::ranges::sort(files);
    auto expected = std::vector{microphone, meeting.recoveredFiles()[0]};
    std::ranges::sort(expected);
    EXPECT_EQ(files, expected);
}

// A mix that runs until it is cancelled, or let go, as a long export would.
class MeetingWithSlowMix : public Meeting {
protected:
    MeetingWithSlowMix() : Meeting(slowMix()) {}

    MeetingRecorder::Mixer slowMix() {
        return [this](const std::filesystem::path& system, const std::filesystem::path& microphone,
                      double offset, const std::filesystem::path& output, std::stop_token stop) {
            testing_support::writeFile(output, "part of a mix");
            mixing = true;
            while (!stop.stop_requested() && !letGo)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!letGo)
                throw platform::CancellationError();
            MeetingRecorder::mixTracks(system, microphone, offset, output, stop);
        };
    }
    // Records half a second on both tracks and stops up to the mix, which then runs on a thread of its own.
    platform::TaskHandle<std::filesystem::path> stopUntilMixing(MeetingRecorder& recorder) {
        runTask(queue, [&] { return recorder.start(Source::mixed, ""); });
        speak(0.5);
        play(0.5);
        auto stopping = platform::spawn(queue, [&recorder] { return recorder.stop(); });
        EXPECT_TRUE(testing_support::eventually([&] {
            queue.runUntilIdle(false, std::chrono::milliseconds(10));
            return mixing.load();
        }));
        return stopping;
    }
    // What a later start keeps of the capture folder: the two tracks, whole.
    void expectTheTracksCounted() {
        std::vector<CaptureKind> kinds;
        for (const InterruptedCapture& track : interruptedCaptures(filesIn(temporaryFolder()))) {
            kinds.push_back(track.kind);
            EXPECT_NEAR(audio::probe(track.file).duration(), 0.5, 0.03) << track.file;
        }
        std::ranges::sort(kinds);
        EXPECT_EQ(kinds, (std::vector{CaptureKind::meetingMicrophone, CaptureKind::meetingSystem}));
    }

    std::atomic<bool> mixing = false;
    std::atomic<bool> letGo = false;
};

// The run ends while the mix is made: what it wrote of itself goes, and the tracks stay, for a later start.
TEST_F(MeetingWithSlowMix, CancellingTheStopCancelsTheMixAndKeepsTheTracks) {
    auto stopping = stopUntilMixing(meeting);
    stopping.cancel();
    ASSERT_TRUE(queue.runUntil([&] { return stopping.isDone(); }));
    EXPECT_THROW(stopping.result(), platform::CancellationError);
    EXPECT_TRUE(meeting.recoveredFiles().empty());
    expectTheTracksCounted();
    EXPECT_EQ(filesIn(temporaryFolder()).size(), 2u) << "nothing of the mix";
}

// The program ends, its recorder with it, while the meeting records, and while its stop mixes (the mix then
// ends unmarked): a later start finds both tracks whole, and a mix that does not count.
TEST_F(MeetingWithSlowMix, ARecorderDestroyedWhileItRecordsOrMixesLeavesTheTracks) {
    for (const bool mixes : {false, true}) {
        SCOPED_TRACE(mixes ? "while it mixes" : "while it records");
        std::filesystem::remove_all(temporaryFolder());
        auto recorder = std::make_unique<MeetingRecorder>(queue, capture, slowMix());
        if (mixes) {
            stopUntilMixing(*recorder);
        } else {
            runTask(queue, [&] { return recorder->start(Source::mixed, ""); });
            speak(0.5);
            play(0.5);
        }
        recorder.reset();
        letGo = true;
        ASSERT_TRUE(testing_support::eventually([&] { return !queue.hasExternalWork(); }));
        expectTheTracksCounted();
        letGo = false;
        mixing = false;
    }
}

// The whole road against a private PulseAudio server: a person speaking into the microphone while the other
// side of the call plays on the output.
TEST(MeetingOverPulseAudio, AMixedMeetingRecordsBothSidesIntoOneFile) {
    CaptureFolderFixture captureFolder;
    testing_support::PulseServer server;
    testing_support::TempDir scratch;
    platform::ManualMainQueue queue;
    MeetingRecorder meeting(queue, platform::pulseAudioCapture());
    runTask(queue, [&] { return meeting.start(Source::mixed, ""); });
    {
        audio::WavWriter call(scratch / "call.wav", 48000, 2, audio::WavSampleFormat::int16);
        call.write(tone(48000, 2, 1.0));
        call.close();
    }
    ASSERT_EQ(server.play(scratch / "call.wav"), 0);
    server.feedMicrophone(tone(testing_support::PulseServer::kMicrophoneRate, 1, 1.0));
    ASSERT_TRUE(queue.runUntil([&] {
        return meeting.microphone().sink()->totalFrames() >= testing_support::PulseServer::kMicrophoneRate;
    }));
    const auto mixed = runTask(queue, [&] { return meeting.stop(); });
    EXPECT_FALSE(meeting.lastWarning());
    EXPECT_EQ(audio::probe(mixed).codec, "aac");
    EXPECT_EQ(interruptedCaptures(filesIn(captureFolder.temporaryFolder())),
              (std::vector<InterruptedCapture>{{mixed, CaptureKind::meetingMix}}));
    EXPECT_GT(rms(audio::readAll(mixed), 0.0, audio::probe(mixed).duration()), 0.05);
}

} // namespace
} // namespace vellorquin
