#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;

class AppStoreProcessing : public AppStoreFixture {
protected:
    const std::vector<ProcessingJob>& jobs() { return doubles->processing.jobs(); }
    auto& pipeline() { return doubles->processing.state(); }

    static ProviderConnection connection(const char* kind) {
        ProviderConnection c;
        c.name = kind;
        c.kind = kind;
        c.endpoint = "https://api.example.com/v1";
        c.model = "m";
        return c;
    }
};

TEST_F(AppStoreProcessing, HandsTheRecordingOverAndFreesTheSlotAtTheEnd) {
    AppStore& s = start();
    pipeline().defaultDuration = 5s;
    const auto revision = s.activityRevision();
    s.setError("an earlier failure");
    s.process({.audio = dir / "take.wav", .duration = 3.5, .owned = true});

    EXPECT_TRUE(s.isProcessing());
    EXPECT_TRUE(s.busy());
    EXPECT_EQ(s.status(), "Transcribing…");
    EXPECT_FALSE(s.error().has_value());
    EXPECT_NE(s.activityRevision(), revision);
    ASSERT_TRUE(s.processingID().has_value());
    EXPECT_TRUE(s.processingTask().isValid());
    ASSERT_EQ(doubles->overlay->shown.size(), 1u);
    EXPECT_EQ(doubles->overlay->shown[0].text, "Transcribing…");
    EXPECT_EQ(doubles->overlay->shown[0].level, 0.0f);

    queue.runUntilIdle();
    ASSERT_EQ(jobs().size(), 1u);
    EXPECT_EQ(jobs()[0].audioPath, dir / "take.wav");
    EXPECT_EQ(jobs()[0].duration, 3.5);
    EXPECT_EQ(jobs()[0].processingID, *s.processingID());
    EXPECT_TRUE(s.isProcessing()) << "the job runs for five seconds of the queue's clock";

    s.setFastDictationActive(true);
    s.setLocalWhisperActive(true);
    queue.advance(5s);
    EXPECT_EQ(pipeline().finished, 1);
    EXPECT_FALSE(s.isProcessing());
    EXPECT_FALSE(s.fastDictationActive());
    EXPECT_FALSE(s.localWhisperActive());
    EXPECT_FALSE(s.processingID().has_value());
    EXPECT_FALSE(s.processingTask().isValid());
    EXPECT_EQ(doubles->overlay->hides, 1);
}

TEST_F(AppStoreProcessing, RefusesWhileBusyOrWhileTheLibraryIsProtected) {
    AppStore& s = start();
    pipeline().defaultDuration = 10s;
    s.process({.audio = dir / "first.wav"});
    const auto first = *s.processingID();
    s.process({.audio = dir / "second.wav"});
    EXPECT_EQ(*s.processingID(), first) << "a second job while one runs does nothing";
    EXPECT_FALSE(s.error().has_value());
    queue.advance(10s);
    EXPECT_EQ(jobs().size(), 1u);

    AppStoreTestPeer::setLibraryWritable(s, false);
    const auto revision = s.activityRevision();
    s.process({.audio = dir / "third.wav"});
    EXPECT_EQ(
        s.error(),
        "Unlock or restore your saved library before processing recordings. Existing data is preserved.");
    EXPECT_FALSE(s.isProcessing());
    EXPECT_EQ(s.activityRevision(), revision);
    queue.runUntilIdle();
    EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(AppStoreProcessing, FreezesTheJobsModeSettingsAndKeys) {
    AppStore& s = start();
    const ProviderConnection speech = connection("speech");
    const ProviderConnection rewrite = connection("rewrite");
    DictationMode mode = s.selectedMode();
    mode.instruction = "Make it formal.";
    mode.tone = 0.9;
    mode.rewriteConnectionID = rewrite.id;
    mode.rewriteModelOverride = "big-model";
    mode.speechConnectionID = speech.id;
    mode.speechModelOverride = "speech-override";
    mode.autoPaste = true;
    s.updateLibrary([&](LibraryState& library) {
        library.modes.front() = mode;
        library.connections = {speech, rewrite};
        library.vocabulary = {{platform::Uuid::random(), "Lumaret", ""}};
        library.settings.speechProvider = "cloud";
    });

    struct Case {
        const char* name;
        bool asCommand;
        bool forceLocalSpeech;
        std::function<void(const ProcessingJob&)> check;
    } cases[] = {
        {"an ordinary job keeps the mode", false, false,
         [&](const ProcessingJob& job) {
             EXPECT_EQ(job.mode, mode);
             EXPECT_EQ(job.settings, s.library().settings.resolving(mode));
             EXPECT_EQ(job.settings.speechModel, "speech-override");
         }},
        {"a voice command carries no rewrite and no paste", true, false,
         [&](const ProcessingJob& job) {
             EXPECT_EQ(job.mode.instruction, "");
             EXPECT_FALSE(job.mode.tone.has_value());
             EXPECT_FALSE(job.mode.rewriteConnectionID.has_value());
             EXPECT_EQ(job.mode.rewriteModelOverride, "");
             EXPECT_FALSE(job.mode.autoPaste);
             EXPECT_EQ(job.mode.speechConnectionID, speech.id);
             EXPECT_TRUE(job.asCommand);
         }},
        {"forced local speech drops the speech connection", false, true,
         [&](const ProcessingJob& job) {
             EXPECT_FALSE(job.mode.speechConnectionID.has_value());
             EXPECT_EQ(job.mode.rewriteConnectionID, rewrite.id);
             EXPECT_EQ(job.settings.speechProvider, "local");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.process({.audio = dir / "a.wav", .asCommand = c.asCommand, .forceLocalSpeech = c.forceLocalSpeech});
        queue.runUntilIdle();
        ASSERT_FALSE(jobs().empty());
        c.check(jobs().back());
        EXPECT_EQ(jobs().back().connections, s.library().connections);
        EXPECT_EQ(jobs().back().vocabulary, s.library().vocabulary);
        EXPECT_FALSE(s.isProcessing());
    }
    EXPECT_EQ(s.library().modes.front(), mode) << "the library's mode is never changed";
}

TEST_F(AppStoreProcessing, LaterChangesNeverReachARunningJob) {
    AppStore& s = start();
    pipeline().defaultDuration = 30s;
    s.process({.audio = dir / "a.wav"});
    s.updateLibrary([](LibraryState& library) {
        library.settings.language = "changed";
        library.vocabulary.push_back({platform::Uuid::random(), "late", ""});
    });
    queue.runUntilIdle();
    ASSERT_EQ(jobs().size(), 1u);
    EXPECT_EQ(jobs()[0].settings.language, "auto");
    EXPECT_TRUE(jobs()[0].vocabulary.empty());
}

TEST_F(AppStoreProcessing, DefaultKeysGoOnlyWithTheEndpointsTheyBelongTo) {
    AppStore& s = start(); // loads the keys: the accounts match the endpoints
    s.setSpeechKey("sk-speech");
    s.setRewriteKey("sk-rewrite");
    s.process({.audio = dir / "a.wav"});
    queue.runUntilIdle();
    ASSERT_EQ(jobs().size(), 1u);
    EXPECT_EQ(jobs()[0].defaultSpeechKey, "sk-speech");
    EXPECT_EQ(jobs()[0].defaultRewriteKey, "sk-rewrite");

    s.updateLibrary([](LibraryState& library) {
        library.settings.speechEndpoint = "https://api.groq.com/openai/v1/audio/transcriptions";
    });
    s.process({.audio = dir / "b.wav"});
    queue.runUntilIdle();
    ASSERT_EQ(jobs().size(), 2u);
    EXPECT_FALSE(jobs()[1].defaultSpeechKey.has_value());
    EXPECT_EQ(jobs()[1].defaultRewriteKey, "sk-rewrite");
}

TEST_F(AppStoreProcessing, OnlyAnOwnDictationTakesThePasteContext) {
    AppStore& s = start();
    CapturedContext context;
    context.selectedText = "selected";
    struct Case {
        const char* name;
        bool owned;
        bool isMeeting;
        bool takesContext;
    } cases[] = {
        {"import", false, false, false},
        {"meeting", true, true, false},
        {"own dictation", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doubles->desktop->heldContext = context;
        s.process({.audio = dir / "a.wav", .isMeeting = c.isMeeting, .owned = c.owned});
        queue.runUntilIdle();
        EXPECT_EQ(jobs().back().context.has_value(), c.takesContext);
        EXPECT_EQ(doubles->desktop->heldContext.has_value(), !c.takesContext) << "context left for later";
    }
}

TEST_F(AppStoreProcessing, TheOverlayFollowsTheJobsSettings) {
    AppStore& s = start();
    struct Case {
        bool showOverlay;
        RecordingOverlayStyle style;
        bool shown;
    } cases[] = {
        {true, RecordingOverlayStyle::mini, true},
        {true, RecordingOverlayStyle::none, false},
        {false, RecordingOverlayStyle::classic, false},
    };
    for (const auto& c : cases) {
        doubles->overlay->shown.clear();
        s.updateLibrary([&](LibraryState& library) {
            library.settings.showOverlay = c.showOverlay;
            library.settings.recordingOverlayStyle = c.style;
        });
        s.process({.audio = dir / "a.wav", .stableRaw = "already known"});
        EXPECT_EQ(s.status(), "Transcribing…");
        EXPECT_EQ(doubles->overlay->shown.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(doubles->overlay->shown[0].style, c.style);
        }
        queue.runUntilIdle();
    }
    EXPECT_EQ(jobs().back().stableRaw, "already known");
}

TEST_F(AppStoreProcessing, ACancelledJobNeverFreesANewerJobsSlot) {
    AppStore& s = start();
    pipeline().durations = {60s, 10s};
    s.process({.audio = dir / "first.wav"});
    queue.advance(1s);

    // The user cancels and a new recording arrives in the same turn, before the first job has wound down.
    AppStoreTestPeer::cancelProcessing(s);
    s.process({.audio = dir / "second.wav"});
    const auto second = s.processingID();
    ASSERT_TRUE(second.has_value());

    queue.runUntilIdle();
    EXPECT_EQ(pipeline().cancelled, 1);
    EXPECT_TRUE(s.isProcessing()) << "the first job's end left the second job's slot alone";
    EXPECT_EQ(s.processingID(), second);
    EXPECT_TRUE(s.processingTask().isValid());
    EXPECT_EQ(doubles->overlay->hides, 0);

    queue.advance(10s);
    EXPECT_EQ(pipeline().finished, 1);
    EXPECT_FALSE(s.isProcessing());
    EXPECT_FALSE(s.processingID().has_value());
    EXPECT_EQ(doubles->overlay->hides, 1);
}

TEST_F(AppStoreProcessing, AJobCancelledBeforeItBeganLeavesTheSlotToTheNextOne) {
    AppStore& s = start();
    pipeline().defaultDuration = 10s;
    s.process({.audio = dir / "first.wav"});
    AppStoreTestPeer::cancelProcessing(s); // in the same turn: the first job begins already cancelled
    queue.runUntilIdle();
    EXPECT_EQ(pipeline().cancelled, 1)
        << "it ran up to its first suspension, so nothing before it is skipped";
    EXPECT_FALSE(s.isProcessing());

    s.process({.audio = dir / "second.wav"});
    queue.advance(5s);
    EXPECT_TRUE(s.isProcessing());
    queue.advance(5s);
    ASSERT_EQ(jobs().size(), 2u);
    EXPECT_EQ(jobs()[1].audioPath, dir / "second.wav");
    EXPECT_EQ(pipeline().finished, 1);
    EXPECT_FALSE(s.isProcessing());
}

TEST_F(AppStoreProcessing, AFailingBodyStillFreesItsSlot) {
    bool ran = false;
    auto services = doubles->services();
    services.processRecording = [&ran](AppStore&, ProcessingJob) -> platform::Task<void> {
        ran = true;
        co_await platform::sleepFor(1s);
        throw AppError("The provider refused the recording.");
    };
    store = std::make_unique<AppStore>(queue, std::move(services), options());
    store->process({.audio = dir / "a.wav"});
    queue.advance(2s);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(store->isProcessing());
    EXPECT_FALSE(store->processingID().has_value());
}

// A failure keeps the overlay for its few seconds with its message, instead of the overlay just disappearing
// at the end of the processing; new work takes the overlay over at once and hides it at its own end.
TEST_F(AppStoreProcessing, AFailureStaysOnTheOverlayForAFewSecondsUnlessNewWorkTakesItOver) {
    auto services = doubles->services();
    services.processRecording = [](AppStore& s, ProcessingJob job) -> platform::Task<void> {
        co_await platform::sleepFor(1s);
        if (job.audioPath.filename() == "fails.wav") {
            s.setError("The provider refused the recording.");
            s.showFailure("The provider refused the recording.");
            co_return;
        }
        co_await platform::sleepFor(1s);
    };
    store = std::make_unique<AppStore>(queue, std::move(services), options());
    queue.runUntilIdle();
    doubles::FakeRecordingOverlay& overlay = *doubles->overlay;

    store->process({.audio = dir / "fails.wav"});
    queue.advance(1s);
    EXPECT_FALSE(store->isProcessing());
    ASSERT_FALSE(overlay.shown.empty());
    EXPECT_EQ(overlay.shown.back().text, "The provider refused the recording.");
    EXPECT_EQ(overlay.shown.back().style, RecordingOverlayStyle::classic);
    EXPECT_TRUE(overlay.shown.back().message);
    EXPECT_TRUE(overlay.visible) << "the end of the processing leaves the message up";
    queue.advance(AppStore::kFailureNoticeDuration - 1ms);
    EXPECT_TRUE(overlay.visible);
    queue.advance(1ms);
    EXPECT_FALSE(overlay.visible);
    EXPECT_EQ(store->failureNotificationCount(), 0u) << "the overlay showed it";

    store->process({.audio = dir / "fails.wav"});
    queue.advance(1s);
    ASSERT_TRUE(overlay.visible);
    const int hides = overlay.hides;
    store->process({.audio = dir / "works.wav"});
    EXPECT_EQ(overlay.shown.back().text, "Transcribing…");
    EXPECT_FALSE(overlay.shown.back().message);
    queue.advance(2s);
    EXPECT_FALSE(store->isProcessing());
    EXPECT_FALSE(overlay.visible) << "the new work's end hides the overlay";
    EXPECT_EQ(overlay.hides, hides + 1);
    queue.advance(AppStore::kFailureNoticeDuration);
    EXPECT_EQ(overlay.hides, hides + 1) << "the earlier message's time no longer touches the overlay";

    // While new work runs, the end of an earlier message's time does not hide the new work's overlay.
    store->process({.audio = dir / "fails.wav"});
    queue.advance(1s);
    store->toggleRecording();
    ASSERT_TRUE(queue.runUntil([&] { return store->isRecording(); }));
    queue.advance(AppStore::kFailureNoticeDuration);
    EXPECT_TRUE(store->isRecording());
    EXPECT_TRUE(overlay.visible);
}

// With the overlay off, the message becomes a desktop notification; the overlay stays hidden.
TEST_F(AppStoreProcessing, AFailureWithTheOverlayOffBecomesANotification) {
    AppStore& s = start();
    s.updateLibrary([](LibraryState& library) {
        library.settings.showOverlay = false;
        library.settings.recordingOverlayStyle = RecordingOverlayStyle::none;
    });
    EXPECT_EQ(s.failureNotificationCount(), 0u);
    s.showFailure("The provider refused the recording.");
    EXPECT_EQ(s.failureNotificationCount(), 1u);
    EXPECT_EQ(s.failureNotification(), "The provider refused the recording.");
    EXPECT_TRUE(doubles->overlay->shown.empty());
    s.showFailure("The selected microphone is unavailable.");
    EXPECT_EQ(s.failureNotificationCount(), 2u);
    EXPECT_EQ(s.failureNotification(), "The selected microphone is unavailable.");
    queue.advance(AppStore::kFailureNoticeDuration);
    EXPECT_FALSE(doubles->overlay->visible);
}

} // namespace
} // namespace vellorquin
