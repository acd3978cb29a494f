#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"
#include "app/library/provider_preset.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vellorquin {
namespace {

using AppStoreState = AppStoreFixture;

TEST_F(AppStoreState, StartsWithTheDocumentedInitialValues) {
    AppStore& s = start();
    EXPECT_EQ(s.page(), SidebarPage::home);
    EXPECT_EQ(s.status(), "Ready when you are");
    EXPECT_EQ(s.syncStatus(), "Choose a shared folder to exchange configuration snapshots.");
    EXPECT_FALSE(s.busy());
    EXPECT_EQ(s.library(), LibraryState{});
    EXPECT_EQ(s.lastSavedLibrary(), s.library());
    EXPECT_TRUE(s.errorEvents().empty());
    EXPECT_FALSE(s.error().has_value());
    EXPECT_EQ(s.recordingSeconds(), 0.0);
    EXPECT_TRUE(s.meetingAnswers().empty());
    EXPECT_FALSE(s.playingTranscriptID().has_value());
}

TEST_F(AppStoreState, RefusesToStartWithoutEveryService) {
    doubles->secrets = secrets;
    auto services = doubles->services();
    services.overlay.reset();
    EXPECT_THROW(AppStore(queue, std::move(services), options()), std::invalid_argument);
}

TEST_F(AppStoreState, ObserversHearOnceForEachTurnThatChangedSomething) {
    AppStore& s = start();
    int notified = 0;
    const auto id = s.observe([&] { ++notified; });
    s.setStatus("one");
    s.setStatus("one"); // an assignment counts even when the value is the same
    s.setPage(SidebarPage::errors);
    s.updateLibrary([](LibraryState& library) { library.settings.language = "de"; });
    EXPECT_EQ(notified, 0) << "observers hear after the current turn";
    queue.runUntilIdle();
    EXPECT_EQ(notified, 1);

    queue.runUntilIdle();
    EXPECT_EQ(notified, 1) << "a turn without assignments notifies nobody";
    s.setError("Disk full");
    queue.runUntilIdle();
    EXPECT_EQ(notified, 2);

    s.unobserve(id);
    s.setStatus("two");
    queue.runUntilIdle();
    EXPECT_EQ(notified, 2);
}

TEST_F(AppStoreState, AnObserverRemovedByAnEarlierOneOfTheSameTurnIsNotCalled) {
    AppStore& s = start();
    std::vector<std::string> heard;
    AppStore::ObserverID second = 0;
    AppStore::ObserverID third = 0;
    bool added = false;
    s.observe([&] {
        heard.push_back("first");
        s.unobserve(second); // as a page does when it deletes a card that observes the store
        if (!std::exchange(added, true))
            s.observe([&] { heard.push_back("added"); });
    });
    second = s.observe([&] { heard.push_back("second"); });
    third = s.observe([&] {
        s.unobserve(third); // its own function ends after its removal
        heard.push_back("third");
    });
    s.setStatus("one");
    queue.runUntilIdle();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "third"}))
        << "an observer added meanwhile waits a turn";
    s.setStatus("two");
    queue.runUntilIdle();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "third", "first", "added"}));
}

TEST_F(AppStoreState, TheLibraryRevisionMovesWithEachChangeOfTheLibraryOnly) {
    AppStore& s = start();
    const std::uint64_t first = s.libraryRevision();
    s.setStatus("one");
    s.setPage(SidebarPage::errors);
    s.setRecordingSeconds(12);
    queue.runUntilIdle();
    EXPECT_EQ(s.libraryRevision(), first) << "other properties leave it";

    s.updateLibrary([](LibraryState& library) { library.settings.language = "de"; });
    const std::uint64_t updated = s.libraryRevision();
    EXPECT_NE(updated, first);
    s.setLibrary(s.library()); // an assignment counts even when the value is the same
    EXPECT_NE(s.libraryRevision(), updated);
}

TEST_F(AppStoreState, ErrorAssignmentsFeedTheLog) {
    AppStore& s = start();
    s.setError("  \n ");
    EXPECT_EQ(s.error(), "  \n ") << "the property shows what was assigned";
    EXPECT_TRUE(s.errorEvents().empty());

    s.setError("  Could not save.\n");
    ASSERT_EQ(s.errorEvents().size(), 1u);
    EXPECT_EQ(s.errorEvents().back().message, "Could not save.");
    EXPECT_EQ(s.error(), "  Could not save.\n");

    s.setError(std::nullopt);
    EXPECT_FALSE(s.error().has_value());
    EXPECT_EQ(s.errorEvents().size(), 1u);
    s.setError("Could not save.");
    EXPECT_EQ(s.errorEvents().size(), 1u) << "the newest entry is not repeated";

    s.setErrorEvents({}); // the Errors page empties the log
    s.setError("Could not save.");
    EXPECT_EQ(s.errorEvents().size(), 1u);
}

// The desktop's journal keeps what a program writes to standard error: each entry of the log goes there too,
// so that a failure can be found where nobody looked at the window.
TEST_F(AppStoreState, EachErrorLogEntryIsMirroredToStandardError) {
    AppStore& s = start();
    ::testing::internal::CaptureStderr();
    s.setError("  Could not save.\n");
    s.setError("Could not save."); // not a new entry
    s.setError(" ");
    s.setError("Microphone access was denied.");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Lumaret: Could not save.\nLumaret: Microphone access was denied.\n");
}

TEST_F(AppStoreState, SelectedModeFallsBackToTheFirstModeAndTheBuiltInOnes) {
    AppStore& s = start();
    const auto& builtIn = DictationMode::defaults();
    EXPECT_EQ(s.selectedMode().id, builtIn.front().id) << "no selection";

    s.updateLibrary([&](LibraryState& library) { library.selectedModeID = library.modes[2].id; });
    EXPECT_EQ(s.selectedMode().id, builtIn[2].id);

    s.updateLibrary([](LibraryState& library) { library.modes.erase(library.modes.begin() + 2); });
    EXPECT_EQ(s.selectedMode().id, builtIn.front().id) << "a deleted mode's id";

    s.updateLibrary([](LibraryState& library) { library.modes.clear(); });
    EXPECT_EQ(s.selectedMode().id, builtIn.front().id) << "no modes at all";
}

TEST_F(AppStoreState, BusyWhileAnyPhaseRuns) {
    AppStore& s = start();
    struct Case {
        const char* name;
        void (*set)(AppStore&, bool);
    } cases[] = {
        {"workflowRunning", [](AppStore& a, bool v) { a.setWorkflowRunning(v); }},
        {"isStarting", [](AppStore& a, bool v) { a.setIsStarting(v); }},
        {"isRecording", [](AppStore& a, bool v) { a.setIsRecording(v); }},
        {"isProcessing", [](AppStore& a, bool v) { a.setIsProcessing(v); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(s, true);
        EXPECT_TRUE(s.busy());
        c.set(s, false);
        EXPECT_FALSE(s.busy());
    }
    AppStoreTestPeer::beginTermination(s);
    EXPECT_TRUE(s.busy()) << "quit-time cleanup keeps the store busy with nothing recording";
}

TEST_F(AppStoreState, LiveTextReachesTheTranslationOnlyWhileItCaptures) {
    AppStore& s = start();
    s.setProvisionalText("before");
    doubles->meetingTranslation->isCapturing = true;
    s.setProvisionalText("hello");
    s.setProvisionalText("hello world");
    doubles->meetingTranslation->isCapturing = false;
    s.setProvisionalText("after");
    EXPECT_EQ(doubles->meetingTranslation->captions.received,
              (std::vector<std::string>{"hello", "hello world"}));
    EXPECT_EQ(s.provisionalText(), "after");
}

TEST_F(AppStoreState, RecordingOverlayShowsTheTailOfLiveTextDuringFastDictation) {
    AppStore& s = start();
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "line" + std::to_string(i % 10) + "....\n"; // 200 characters, 20 line breaks
    const std::string oneLine = [&] {
        std::string t = text;
        std::replace(t.begin(), t.end(), '\n', ' ');
        return t;
    }();
    struct Case {
        const char* name;
        bool fast;
        std::string live;
        bool showOverlay;
        RecordingOverlayStyle style;
        std::string expected;
    } cases[] = {
        {"classic keeps 140 characters on one line", true, text, true, RecordingOverlayStyle::classic,
         oneLine.substr(60)},
        {"mini keeps 60", true, text, true, RecordingOverlayStyle::mini, oneLine.substr(140)},
        {"overlay off keeps 140", true, text, false, RecordingOverlayStyle::mini, oneLine.substr(60)},
        {"short text whole", true, "a\nb", true, RecordingOverlayStyle::mini, "a b"},
        {"no live text yet shows the status", true, "", true, RecordingOverlayStyle::classic, "Listening…"},
        {"without fast dictation the status", false, text, true, RecordingOverlayStyle::classic,
         "Listening…"},
        {"characters, not bytes", true, std::string(50, 'x') + "\xC3\xA9\xC3\xA9", true,
         RecordingOverlayStyle::mini, std::string(50, 'x') + "\xC3\xA9\xC3\xA9"},
    };
    s.setStatus("Listening…");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.setFastDictationActive(c.fast);
        s.setProvisionalText(c.live);
        s.updateLibrary([&](LibraryState& library) {
            library.settings.showOverlay = c.showOverlay;
            library.settings.recordingOverlayStyle = c.style;
        });
        EXPECT_EQ(s.recordingOverlayText(), c.expected);
    }
}

TEST_F(AppStoreState, ChoosingAProviderPresetEmptiesModelAndKeyWithoutSaving) {
    AppStore& s = start();
    s.chooseProviderPreset(ProviderPreset::openAI);
    s.updateLibrary([](LibraryState& library) { library.settings.rewriteModel = "gpt-5"; });
    s.setRewriteKey("sk-typed");
    s.chooseProviderPreset(ProviderPreset::anthropic);
    EXPECT_EQ(s.library().settings.rewriteEndpoint, endpoint(ProviderPreset::anthropic));
    EXPECT_EQ(s.library().settings.rewriteModel, "");
    EXPECT_EQ(s.rewriteKey(), "");
    EXPECT_EQ(s.lastSavedLibrary().settings.rewriteEndpoint, LibraryState{}.settings.rewriteEndpoint);

    s.setRewriteKey("typed again");
    s.useInstalledOllama();
    EXPECT_EQ(s.library().settings.rewriteEndpoint, "http://localhost:11434/v1/chat/completions");
    EXPECT_EQ(s.library().settings.rewriteModel, "qwen3:8b");
    EXPECT_EQ(s.rewriteKey(), "");
}

} // namespace
} // namespace vellorquin
