#include "app/core/app_store.h"
#include "app/core/app_store_capture_fixture.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using testing_support::readFile;
using testing_support::writeFile;

class AppStoreCapture : public AppStoreCaptureFixture {};

TEST_F(AppStoreCapture, ADictationOfRealSpeechIsCapturedStoppedAndHandedToProcessing) {
    AppStore& s = startWith([](AppSettings& settings) {
        settings.soundFeedback = true;
        settings.duckOutput = true;
        settings.inputDeviceUID = "usb-headset";
    });
    const auto revision = s.activityRevision();
    s.toggleRecording();
    EXPECT_EQ(s.status(), "Preparing audio…");
    EXPECT_TRUE(s.isStarting());
    EXPECT_TRUE(s.busy());
    EXPECT_TRUE(s.captureID().has_value());
    EXPECT_TRUE(s.startingTask().isValid());
    EXPECT_NE(s.activityRevision(), revision);
    EXPECT_EQ(doubles->desktop->targetCaptures, 1) << "the paste target is taken before any audio";
    EXPECT_EQ(sound().sounds, 0) << "no start sound before the capture runs";

    settle();
    EXPECT_TRUE(s.isRecording());
    EXPECT_FALSE(s.isStarting());
    EXPECT_FALSE(s.captureID().has_value());
    EXPECT_FALSE(s.startingTask().isValid());
    EXPECT_EQ(s.status(), "Listening…");
    EXPECT_EQ(recorder().startedDevices, std::vector<std::string>{"usb-headset"});
    EXPECT_EQ(sound().sounds, 1);
    EXPECT_TRUE(sound().ducked);
    EXPECT_EQ(s.recordingSeconds(), 0);

    queue.advance(2s);
    EXPECT_NEAR(s.recordingSeconds(), 2.0, 0.11);

    s.toggleRecording(true, std::nullopt, std::string("Standup")); // any toggle stops what runs
    EXPECT_FALSE(s.isRecording());
    EXPECT_TRUE(s.isStarting());
    EXPECT_TRUE(s.isFinishingCapture());
    EXPECT_EQ(s.status(), "Finishing recording…");
    const double secondsAtStop = s.recordingSeconds();
    queue.advance(1s);
    EXPECT_EQ(s.recordingSeconds(), secondsAtStop) << "the capture timer stopped with the stop";

    ASSERT_EQ(jobs().size(), 1u);
    const ProcessingJob& job = jobs()[0];
    EXPECT_EQ(job.audioPath, captureFolder() / "dictation.wav");
    EXPECT_EQ(readFile(job.audioPath), readFile(speech())) << "the captured speech reaches processing";
    EXPECT_NEAR(job.duration, 2.0, 1e-9);
    EXPECT_TRUE(job.owned);
    EXPECT_FALSE(job.isMeeting);
    EXPECT_FALSE(job.meetingTitle.has_value());
    EXPECT_FALSE(job.stableRaw.has_value());
    EXPECT_FALSE(job.replacing.has_value());
    EXPECT_FALSE(job.asCommand);
    EXPECT_EQ(job.mode, s.selectedMode());
    EXPECT_EQ(sound().played, std::vector<std::string>{"Pop"});
    EXPECT_FALSE(sound().ducked);
    EXPECT_FALSE(s.isStarting());
    EXPECT_FALSE(s.isFinishingCapture());
    EXPECT_FALSE(s.captureID().has_value());
    EXPECT_FALSE(s.startingTask().isValid());
    EXPECT_FALSE(s.busy());
}

TEST_F(AppStoreCapture, TheRecordingStatusNamesTheKindOfCapture) {
    struct Case {
        bool asMeeting;
        bool asCommand;
        MeetingAudioSource source;
        const char* status;
    } cases[] = {
        {false, false, MeetingAudioSource::mixed, "Listening…"},
        {false, true, MeetingAudioSource::mixed, "Listening for workflow command…"},
        {true, false, MeetingAudioSource::microphone, "Recording meeting · Microphone"},
        {true, false, MeetingAudioSource::system, "Recording meeting · System audio"},
        {true, false, MeetingAudioSource::mixed, "Recording meeting · Microphone + system audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        AppStore& s = startWith([&](AppSettings& settings) { settings.meetingSource = c.source; });
        record(s, c.asMeeting, c.asCommand);
        EXPECT_TRUE(s.isRecording());
        EXPECT_EQ(s.status(), c.status);
        EXPECT_EQ(s.meeting(), c.asMeeting);
        EXPECT_EQ(s.commandRecording(), c.asCommand);
        if (c.asMeeting) {
            EXPECT_EQ(meetingRecorder().startedSources, std::vector<MeetingAudioSource>{c.source});
            EXPECT_TRUE(recorder().startedDevices.empty());
        } else {
            EXPECT_EQ(recorder().startedDevices.size(), 1u);
        }
    }
}

TEST_F(AppStoreCapture, AStartIsRefusedWhileBusyOrWhileTheLibraryIsProtected) {
    AppStore& s = startWith();
    doubles->processing.state().defaultDuration = 10s;
    s.process({.audio = dir / "earlier.wav"});
    const auto revision = s.activityRevision();
    s.toggleRecording();
    settle();
    EXPECT_FALSE(s.isRecording());
    EXPECT_FALSE(s.isStarting());
    EXPECT_EQ(s.status(), "Transcribing…");
    EXPECT_FALSE(s.error().has_value());
    EXPECT_EQ(s.activityRevision(), revision);
    EXPECT_EQ(doubles->desktop->targetCaptures, 0);
    queue.advance(10s);

    AppStoreTestPeer::setLibraryWritable(s, false);
    s.toggleRecording();
    EXPECT_EQ(s.error(),
              "Unlock or restore your saved library before recording. Existing data is preserved.");
    EXPECT_FALSE(s.isStarting());
    EXPECT_EQ(s.activityRevision(), revision);
}

TEST_F(AppStoreCapture, ASecondDictationWaitsUntilTheFirstHasBeenProcessed) {
    AppStore& s = startWith();
    doubles->processing.state().defaultDuration = 10s;
    record(s);
    s.stopRecording();
    settle();
    ASSERT_TRUE(s.isProcessing());
    const auto job = s.processingID();

    recorder().recordingFile = captureFolder() / "second.wav";
    s.toggleRecording(); // the shortcut again, while the first dictation is transcribed
    settle();
    EXPECT_FALSE(s.isStarting());
    EXPECT_FALSE(s.isRecording());
    EXPECT_EQ(s.processingID(), job);
    EXPECT_EQ(recorder().startedDevices.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(captureFolder() / "second.wav"));

    queue.advance(10s);
    ASSERT_FALSE(s.busy());
    record(s);
    EXPECT_TRUE(s.isRecording());
    EXPECT_EQ(readFile(captureFolder() / "second.wav"), readFile(speech()));
}

TEST_F(AppStoreCapture, LiveTranslationNeedsThePreparedLanguages) {
    struct Case {
        const char* name;
        bool prepared;
        const char* from;
        const char* to;
        bool starts;
    } cases[] = {
        {"not prepared", false, "en", "de", false},
        {"another From language", true, "fr", "de", false},
        {"another To language", true, "en", "es", false},
        {"prepared as set", true, "en", "de", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startWith([](AppSettings& settings) {
            settings.meetingLiveTranslation = true;
            settings.meetingTranslationFrom = "en";
            settings.meetingTranslationTo = "de";
            settings.liveCaptionEngine = "provider";
        });
        doubles->meetingTranslation->prepared = c.prepared;
        doubles->meetingTranslation->from = c.from;
        doubles->meetingTranslation->to = c.to;
        const auto revision = s.activityRevision();
        s.toggleRecording(true);
        settle();
        EXPECT_NE(s.activityRevision(), revision);
        EXPECT_EQ(doubles->transcriptCopyOverlay->hides, 1);
        EXPECT_EQ(s.isRecording(), c.starts);
        if (!c.starts) {
            EXPECT_EQ(s.error(),
                      "Choose From and To in Meetings, then click Prepare languages before recording "
                      "with live translation.");
            EXPECT_TRUE(meetingRecorder().startedSources.empty());
            continue;
        }
        EXPECT_TRUE(doubles->meetingTranslation->isCapturing);
        EXPECT_TRUE(streaming().running) << "translation listens through on-device streaming, not previews";
        EXPECT_TRUE(doubles->provisional->requests.empty());
        streaming().onUpdate("Guten Morgen allerseits");
        ASSERT_FALSE(doubles->meetingTranslation->captions.received.empty());
        EXPECT_EQ(doubles->meetingTranslation->captions.received.back(), "Guten Morgen allerseits");
    }
}

TEST_F(AppStoreCapture, TheModeFollowsTheOverrideThenTheTargetApplicationThenTheSelection) {
    AppStore& s = startWith();
    DictationMode mail = DictationMode::defaults()[1];
    mail.id = platform::Uuid::random();
    mail.name = "Mail one";
    mail.appBundleIDs = "org.example.Mail";
    DictationMode mail2 = mail;
    mail2.id = platform::Uuid::random();
    mail2.name = "Mail two";
    DictationMode chosen = DictationMode::defaults()[0];
    chosen.name = "Override";
    s.updateLibrary([&](LibraryState& library) {
        library.modes.push_back(mail);
        library.modes.push_back(mail2);
    });
    doubles->desktop->bundleID = "org.example.Mail";

    struct Case {
        const char* name;
        std::optional<DictationMode> modeOverride;
        bool asCommand;
        std::string expected;
    } cases[] = {
        {"the first matching mode in library order", std::nullopt, false, "Mail one"},
        {"an override wins over matching", chosen, false, "Override"},
        {"a voice command ignores the target", std::nullopt, true, s.selectedMode().name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int captures = doubles->desktop->targetCaptures;
        const int clears = doubles->desktop->contextClears;
        s.toggleRecording(false, c.modeOverride, std::nullopt, c.asCommand);
        settle();
        ASSERT_TRUE(s.recordingMode().has_value());
        EXPECT_EQ(s.recordingMode()->name, c.expected);
        EXPECT_EQ(doubles->desktop->targetCaptures - captures, c.asCommand ? 0 : 1);
        EXPECT_EQ(doubles->desktop->contextClears - clears, c.asCommand ? 1 : 0);
        s.cancel();
        settle();
    }
}

TEST_F(AppStoreCapture, AMeetingWithLiveTranslationUsesTheFromLanguageWithoutChangingTheSavedMode) {
    AppStore& s = startWith([](AppSettings& settings) {
        settings.meetingLiveTranslation = true;
        settings.meetingTranslationFrom = "fr";
        settings.meetingTranslationTo = "en";
    });
    doubles->meetingTranslation->prepared = true;
    doubles->meetingTranslation->from = "fr";
    doubles->meetingTranslation->to = "en";
    s.toggleRecording(true, std::nullopt, std::string("Weekly sync"));
    settle();
    ASSERT_TRUE(s.isRecording());
    EXPECT_EQ(s.recordingMode()->language, "fr");
    EXPECT_EQ(streaming().language, "fr");
    EXPECT_EQ(s.selectedMode().language, "auto");
    EXPECT_EQ(s.recordingTitle(), "Weekly sync");
    EXPECT_FALSE(s.fastDictationActive()) << "a meeting never uses fast dictation";
}

TEST_F(AppStoreCapture, AFailedCaptureStartRestoresTheSoundAndRemovesThePartialFile) {
    AppStore& s = startWith([](AppSettings& settings) {
        settings.soundFeedback = true;
        settings.fastOnDeviceDictation = true;
        settings.fastDictationEngine = "apple";
    });
    recorder().startFailure = "The input device is not available.";
    sound().ducked = true; // left over from an earlier capture
    s.toggleRecording();
    settle();
    EXPECT_EQ(s.error(), "The input device is not available.");
    EXPECT_EQ(s.status(), "Needs attention");
    EXPECT_FALSE(std::filesystem::exists(captureFolder() / "dictation.wav")) << "the partial capture is gone";
    EXPECT_EQ(recorder().cancels, 1);
    EXPECT_EQ(sound().restores, 1);
    EXPECT_EQ(sound().sounds, 0) << "no start sound for a capture that never ran";
    EXPECT_GE(streaming().stops, 1) << "the live engine started first and is stopped again";
    EXPECT_FALSE(s.isRecording());
    EXPECT_FALSE(s.isStarting());
    EXPECT_FALSE(s.fastDictationActive());
    EXPECT_FALSE(s.localWhisperActive());
    EXPECT_FALSE(s.commandRecording());
    EXPECT_FALSE(s.captureID().has_value());
    EXPECT_FALSE(s.startingTask().isValid());
    EXPECT_FALSE(s.busy());
}

TEST_F(AppStoreCapture, CancellingDuringTheStartIsSilentAndLeavesNoRecording) {
    for (const bool asMeeting : {false, true}) {
        SCOPED_TRACE(asMeeting ? "meeting" : "dictation");
        AppStore& s = startWith();
        recorder().startDelay = 2s;
        meetingRecorder().startDelay = 2s;
        s.toggleRecording(asMeeting);
        settle();
        ASSERT_TRUE(s.isStarting());
        EXPECT_EQ(s.status(), "Preparing audio…");
        s.cancel();
        EXPECT_EQ(s.status(), "Cancelled");
        queue.advance(3s);
        EXPECT_FALSE(s.isStarting());
        EXPECT_FALSE(s.isRecording());
        EXPECT_FALSE(s.error().has_value());
        EXPECT_EQ(s.status(), "Cancelled");
        EXPECT_EQ(meetingRecorder().cancels, asMeeting ? 1 : 0);
        EXPECT_FALSE(std::filesystem::exists(captureFolder() / "dictation.wav"));
        EXPECT_FALSE(std::filesystem::exists(captureFolder() / "meeting.wav"));
        EXPECT_EQ(sound().sounds, 0);
    }
}

TEST_F(AppStoreCapture, AToggleOrStopDuringTheStartChangesNothing) {
    AppStore& s = startWith();
    recorder().startDelay = 1s;
    s.toggleRecording();
    settle();
    const auto token = s.captureID();
    s.toggleRecording();
    s.toggleRecording(true);
    s.stopRecording();
    EXPECT_EQ(s.captureID(), token);
    EXPECT_EQ(s.status(), "Preparing audio…");
    EXPECT_EQ(recorder().startedDevices.size(), 1u);
    queue.advance(1s);
    EXPECT_TRUE(s.isRecording());
    EXPECT_EQ(s.status(), "Listening…");
    EXPECT_FALSE(s.meeting());
}

TEST_F(AppStoreCapture, TheSettingsChooseTheLiveEngine) {
    const std::string unknown = "Unknown live-caption engine. Choose on-device streaming or "
                                "selected-provider previews in Configuration.";
    struct Case {
        const char* name;
        bool asMeeting;
        bool asCommand;
        std::function<void(AppSettings&)> settings;
        std::vector<StreamingSpeechSource> streamingSources; // empty: no streaming
        bool previews;
        std::optional<std::string> warning;
    } cases[] = {
        {"fast dictation on-device",
         false,
         false,
         [](AppSettings& s) {
             s.fastOnDeviceDictation = true;
             s.fastDictationEngine = "apple";
         },
         {StreamingSpeechSource::microphone},
         false,
         std::nullopt},
        {"dictation without captions", false, false, [](AppSettings&) {}, {}, false, std::nullopt},
        {"dictation with streaming captions",
         false,
         false,
         [](AppSettings& s) {
             s.liveCaptions = true;
             s.liveCaptionEngine = "apple";
         },
         {StreamingSpeechSource::microphone},
         false,
         std::nullopt},
        {"dictation with provider previews",
         false,
         false,
         [](AppSettings& s) {
             s.liveCaptions = true;
             s.liveCaptionEngine = "provider";
         },
         {},
         true,
         std::nullopt},
        {"dictation captions on the resident engine without fast dictation",
         false,
         false,
         [](AppSettings& s) {
             s.liveCaptions = true;
             s.liveCaptionEngine = "local";
         },
         {},
         false,
         unknown},
        {"meeting, mixed source",
         true,
         false,
         [](AppSettings& s) {
             s.liveCaptions = true;
             s.liveCaptionEngine = "apple";
         },
         {StreamingSpeechSource::microphone, StreamingSpeechSource::system},
         false,
         std::nullopt},
        {"meeting, system audio only",
         true,
         false,
         [](AppSettings& s) {
             s.liveCaptions = true;
             s.liveCaptionEngine = "apple";
             s.meetingSource = MeetingAudioSource::system;
         },
         {StreamingSpeechSource::system},
         false,
         std::nullopt},
        {"meeting, an engine nobody knows",
         true,
         false,
         [](AppSettings& s) {
             s.liveCaptions = true;
             s.liveCaptionEngine = "telepathy";
         },
         {},
         false,
         unknown},
        {"voice command with captions on",
         false,
         true,
         [](AppSettings& s) {
             s.liveCaptions = true;
             s.liveCaptionEngine = "apple";
             s.fastOnDeviceDictation = true;
         },
         {},
         false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startWith(c.settings);
        s.updateLibrary([](LibraryState& library) {
            library.vocabulary = {{platform::Uuid::random(), "Lumaret", ""},
                                  {platform::Uuid::random(), "Dana", ""}};
        });
        record(s, c.asMeeting, c.asCommand);
        ASSERT_TRUE(s.isRecording());
        EXPECT_EQ(streaming().running, !c.streamingSources.empty());
        if (!c.streamingSources.empty()) {
            EXPECT_EQ(streaming().sources, c.streamingSources);
            EXPECT_EQ(streaming().vocabulary, (std::vector<std::string>{"Lumaret", "Dana"}));
            if (c.asMeeting) {
                EXPECT_TRUE(meetingRecorder().microphoneHandler)
                    << "both sinks are attached whatever the source";
                EXPECT_TRUE(meetingRecorder().systemHandler);
                EXPECT_EQ(meetingRecorder().liveHandlerConfigurations, 2);
            } else {
                EXPECT_TRUE(recorder().liveBufferHandler);
            }
        }
        EXPECT_EQ(doubles->provisional->requests.size(), c.previews ? 1u : 0u);
        EXPECT_EQ(s.provisionalWarning(), c.warning);
        EXPECT_FALSE(s.localWhisperActive());
    }
}

TEST_F(AppStoreCapture, PreviewsAskTheModesProviderWithTheVocabulary) {
    AppStore& s = startWith([](AppSettings& settings) {
        settings.liveCaptions = true;
        settings.liveCaptionEngine = "provider";
        settings.speechProvider = "cloud";
        settings.language = "nl";
    });
    s.updateLibrary([](LibraryState& library) {
        library.vocabulary = {{platform::Uuid::random(), "Lumaret", ""},
                              {platform::Uuid::random(), "Dana", ""}};
    });
    record(s);
    ASSERT_EQ(doubles->provisional->requests.size(), 1u);
    const TranscriptionRequest& request = doubles->provisional->requests[0];
    EXPECT_EQ(request.audioPath, root());
    EXPECT_EQ(request.endpoint, "https://api.openai.com/v1/audio/transcriptions");
    EXPECT_EQ(request.model, "whisper-1");
    EXPECT_EQ(request.language, "nl") << "the mode's \"auto\" stands for the settings' language";
    EXPECT_EQ(request.vocabulary, "Lumaret, Dana");
    EXPECT_EQ(request.provider, "cloud");
    doubles->provisional->onUpdate("Send the quarterly");
    EXPECT_EQ(s.provisionalText(), "Send the quarterly");
    doubles->provisional->onError("No audio samples are available for live previews yet.");
    EXPECT_EQ(s.provisionalWarning(), "No audio samples are available for live previews yet.");

    // A mode whose speech connection was deleted only warns; the capture records normally.
    s.cancel();
    settle();
    DictationMode mode = s.selectedMode();
    mode.speechConnectionID = platform::Uuid::random();
    s.toggleRecording(false, mode);
    settle();
    EXPECT_TRUE(s.isRecording());
    EXPECT_EQ(s.provisionalWarning(),
              "The speech connection selected by this mode is missing. Choose another connection in Modes.");
    EXPECT_EQ(doubles->provisional->requests.size(), 1u);
}

TEST_F(AppStoreCapture, AStreamingFailureOnlyWarnsPlainCaptionsButStopsFastDictation) {
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> settings;
        bool records;
    } cases[] = {
        {"plain captions",
         [](AppSettings& s) {
             s.liveCaptions = true;
             s.liveCaptionEngine = "apple";
         },
         true},
        {"fast dictation",
         [](AppSettings& s) {
             s.fastOnDeviceDictation = true;
             s.fastDictationEngine = "apple";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startWith(c.settings);
        streaming().startFailure = "Speech recognition permission was denied.";
        record(s);
        EXPECT_EQ(s.isRecording(), c.records);
        if (c.records) {
            EXPECT_EQ(s.provisionalWarning(), "Speech recognition permission was denied.");
            EXPECT_FALSE(s.error().has_value());
            EXPECT_FALSE(recorder().liveBufferHandler) << "no sinks without a recogniser";
        } else {
            EXPECT_EQ(s.error(), "Speech recognition permission was denied.");
            EXPECT_EQ(s.status(), "Needs attention");
            EXPECT_TRUE(recorder().startedDevices.empty()) << "the live engine starts before the audio";
        }
    }
}

TEST_F(AppStoreCapture, TheResidentRecogniserNeedsAnInstalledModelAndHelper) {
    const auto useLocal = [this](AppSettings& settings) {
        settings.fastOnDeviceDictation = true;
        settings.fastDictationEngine = "local";
        settings.warmLocalWhisper = false;
        settings.localModel = (dir / "ggml-base.bin").string();
    };
    AppStore& s = startWith(useLocal);
    record(s);
    EXPECT_EQ(s.error(),
              "Choose an installed local GGML model and bundled live helper before using local live "
              "dictation. No on-device speech or cloud fallback was used.");
    EXPECT_EQ(s.status(), "Needs attention");
    EXPECT_FALSE(s.localWhisperActive());
    EXPECT_TRUE(doubles->workers.made().empty());

    installResidentRecogniser();
    AppStore& warm = startWith(useLocal);
    warm.updateLibrary([](LibraryState& library) { library.settings.language = "de"; });
    record(warm);
    EXPECT_TRUE(warm.isRecording());
    EXPECT_TRUE(warm.localWhisperActive());
    EXPECT_TRUE(warm.fastDictationActive());
    ASSERT_EQ(doubles->workers.made().size(), 1u);
    EXPECT_EQ(doubles->workers.made()[0].language, "de");
    EXPECT_FALSE(streaming().running);
}

TEST_F(AppStoreCapture, TheTimerDrivesTheMeterAndTheOverlay) {
    struct Case {
        const char* name;
        bool asMeeting;
        bool asCommand;
        bool showOverlay;
        RecordingOverlayStyle style;
        std::optional<RecordingOverlayStyle> shown;
        float meter;
    } cases[] = {
        {"dictation, classic overlay", false, false, true, RecordingOverlayStyle::classic,
         RecordingOverlayStyle::classic, 0.75f},
        {"dictation, mini overlay", false, false, true, RecordingOverlayStyle::mini,
         RecordingOverlayStyle::mini, 0.75f},
        {"dictation, overlay off", false, false, false, RecordingOverlayStyle::classic, std::nullopt, 0.75f},
        {"voice command, overlay off", false, true, false, RecordingOverlayStyle::classic,
         RecordingOverlayStyle::classic, 0.75f},
        {"voice command, style none", false, true, true, RecordingOverlayStyle::none,
         RecordingOverlayStyle::classic, 0.75f},
        {"meeting: only the microphone moves the meter", true, false, true, RecordingOverlayStyle::classic,
         RecordingOverlayStyle::classic, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startWith([&](AppSettings& settings) {
            settings.showOverlay = c.showOverlay;
            settings.recordingOverlayStyle = c.style;
        });
        recorder().currentLevel = 0.75f;
        meetingRecorder().microphoneRecorder.currentLevel = 0.25f;
        record(s, c.asMeeting, c.asCommand);
        queue.advance(100ms);
        EXPECT_EQ(s.meter(), c.meter);
        const auto& shown = doubles->overlay->shown;
        if (!c.shown) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().style, *c.shown);
        EXPECT_EQ(shown.back().text, s.status());
        EXPECT_EQ(shown.back().level, c.meter);
    }
}

TEST_F(AppStoreCapture, FastDictationShowsTheTailOfTheLiveTextInTheOverlay) {
    for (const bool showOverlay : {true, false}) {
        SCOPED_TRACE(showOverlay ? "overlay on" : "overlay off");
        AppStore& s = startWith([&](AppSettings& settings) {
            settings.fastOnDeviceDictation = true;
            settings.fastDictationEngine = "apple";
            settings.showOverlay = showOverlay;
            settings.recordingOverlayStyle = RecordingOverlayStyle::mini;
        });
        record(s);
        ASSERT_TRUE(streaming().onUpdate);
        streaming().onUpdate("first line\n" + std::string(70, 'x'));
        ASSERT_FALSE(doubles->overlay->shown.empty());
        const auto& shown = doubles->overlay->shown.back();
        // With the overlay off the update hides it (style none) and the overlay text is 140 characters long.
        EXPECT_EQ(shown.style, showOverlay ? RecordingOverlayStyle::mini : RecordingOverlayStyle::none);
        EXPECT_EQ(shown.text, showOverlay ? std::string(60, 'x') : "first line " + std::string(70, 'x'));
    }
}

TEST_F(AppStoreCapture, TheVoiceCommandShortcutStopsOnlyAVoiceCommand) {
    AppStore& s = startWith();
    record(s);
    s.toggleWorkflowRecording();
    EXPECT_TRUE(s.isRecording()) << "a dictation is not stopped by the voice-command shortcut";
    s.cancel();
    settle();

    s.toggleWorkflowRecording();
    settle();
    EXPECT_TRUE(s.isRecording());
    EXPECT_TRUE(s.commandRecording());
    s.toggleWorkflowRecording();
    settle();
    EXPECT_FALSE(s.isRecording());
    ASSERT_EQ(jobs().size(), 1u);
    EXPECT_TRUE(jobs()[0].asCommand) << "processed as a command although commandRecording is already false";
    EXPECT_FALSE(jobs()[0].mode.autoPaste);
}

} // namespace
} // namespace vellorquin
