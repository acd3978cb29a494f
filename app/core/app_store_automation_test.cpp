#include "app/automation/automation_folder_service.h"
#include "app/core/app_store_capture_fixture.h"
#include "platform/ascii.h"
#include "testing/doubles/workflow_doubles.h"
#include "testing/small_disk.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using Arguments = std::map<std::string, std::string>;

class AppStoreAutomation : public AppStoreCaptureFixture {
protected:
    // A library with local automation on (or off), two vocabulary entries and a snippet.
    static LibraryState automationLibrary(bool enabled = true) {
        LibraryState library;
        library.settings.automationEnabled = enabled;
        library.vocabulary = {{platform::Uuid::random(), "Corvenna", "Corvenna"},
                              {platform::Uuid::random(), "kubectl", ""}};
        library.snippets = {{platform::Uuid::random(), "sig", "Best regards"}};
        return library;
    }
    AppStore& startWithAutomation(bool enabled = true, AppStore::Options options = {}) {
        storeLibrary(automationLibrary(enabled));
        if (!options.root)
            options = this->options();
        return start(std::move(options));
    }
    // A store over an encrypted automation library, whose saves need the keyring, with this history.
    AppStore& startEncrypted(std::vector<Transcript> history = {}) {
        LibraryState library = automationLibrary();
        library.history = std::move(history);
        return AppStoreFixture::startEncrypted(library);
    }
    static std::vector<std::string> phrases(const Vocabulary& vocabulary) {
        std::vector<std::string> found;
        for (const VocabularyEntry& entry : vocabulary)
            found.push_back(entry.phrase);
        return found;
    }
    // Sends one request; gives the reply given at once, else the one given once the queue has run.
    AutomationReply run(const std::string& action, Arguments arguments = {}) {
        const auto reply = send(action, std::move(arguments));
        if (!*reply)
            queue.runUntilIdle();
        EXPECT_TRUE(*reply) << action << " was never answered";
        return reply->value_or(AutomationReply::failure("no reply"));
    }
    std::shared_ptr<std::optional<AutomationReply>> send(const std::string& action, Arguments arguments) {
        auto reply = std::make_shared<std::optional<AutomationReply>>();
        store->applyAutomation(
            {platform::Uuid::random(), platform::Date::now().unixSeconds(), action, std::move(arguments)},
            [reply](AutomationReply given) {
                EXPECT_FALSE(*reply) << "answered twice";
                *reply = std::move(given);
            });
        return reply;
    }
    static AutomationReply updated() {
        return AutomationReply::success({{"status", "Configuration updated"}});
    }
    AutomationReply status() const { return AutomationReply::success({{"status", store->status()}}); }
    const DictationMode& mode(std::size_t index) const { return store->library().modes.at(index); }
    doubles::FakeAutomationService& automation() { return *doubles->automation; }
};

TEST_F(AppStoreAutomation, SavedSettingsStartAndStopIt) {
    AppStore& s = startWithAutomation(false);
    s.updateLibrary([](LibraryState& library) { library.settings.automationEnabled = true; });
    s.applySettings();
    ASSERT_TRUE(queue.runUntilIdle()); // once the settings are on disk
    EXPECT_TRUE(automation().running);
    s.applySettings(); // each call restarts it
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(automation().starts, 2);
    s.updateLibrary([](LibraryState& library) { library.settings.automationEnabled = false; });
    s.applySettings();
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_FALSE(automation().running);
    EXPECT_FALSE(savedLibrary().settings.automationEnabled);
}

TEST_F(AppStoreAutomation, WithTheSettingOffEveryActionIsRefused) {
    AppStore& s = startWithAutomation(true);
    s.updateLibrary([](LibraryState& library) { library.settings.automationEnabled = false; });
    for (std::string_view action : kAutomationActions)
        EXPECT_EQ(run(std::string(action), {{"phrase", "x"}}),
                  AutomationReply::failure("Enable Local automation in Configuration first."))
            << action;
    EXPECT_FALSE(s.busy());
}

TEST_F(AppStoreAutomation, AHandlerThatOutlivesTheStoreSaysItIsShuttingDown) {
    startWithAutomation();
    const AutomationService::Handler handler = automation().handler;
    ASSERT_TRUE(handler);
    store.reset();
    std::optional<AutomationReply> reply;
    handler({platform::Uuid::random(), 0, "cancel", {}}, [&reply](AutomationReply given) { reply = given; });
    EXPECT_EQ(reply, AutomationReply::failure("Lumaret is shutting down."));
}

TEST_F(AppStoreAutomation, RecordingActionsStartStopAndToggleWithTheirStatus) {
    AppStore& s = startWithAutomation();
    EXPECT_EQ(run("stop_recording"), AutomationReply::failure("There is no active recording to stop."));

    AutomationReply reply = run("start_recording", {{"mode", "CLEAN"}});
    EXPECT_EQ(reply, AutomationReply::success({{"status", "Preparing audio…"}}));
    EXPECT_EQ(run("start_recording"), AutomationReply::failure("Lumaret is busy.")) << "still starting";
    queue.runUntilIdle();
    ASSERT_TRUE(s.isRecording());
    EXPECT_EQ(s.recordingMode()->name, "Clean");
    EXPECT_EQ(run("start_recording"), AutomationReply::failure("A recording is already active."));
    reply = run("toggle_recording");
    EXPECT_EQ(reply, status()) << "toggling stops the recording";
    EXPECT_FALSE(s.isRecording());
    queue.runUntilIdle();

    reply = run("toggle_recording", {{"mode", mode(2).id.lowercaseString()}});
    EXPECT_EQ(reply, status());
    queue.runUntilIdle();
    ASSERT_TRUE(s.isRecording());
    EXPECT_EQ(s.recordingMode()->id, mode(2).id);
    reply = run("stop_recording");
    EXPECT_EQ(reply, status());
    EXPECT_FALSE(s.isRecording());
    queue.runUntilIdle();

    reply = run("start_recording", {{"mode", "Nowhere"}, {"id", mode(1).id.string()}});
    EXPECT_EQ(reply, AutomationReply::failure("The requested mode was not found."));
    EXPECT_FALSE(s.isStarting());
    EXPECT_FALSE(s.isRecording());

    s.toggleRecording();
    queue.runUntilIdle();
    EXPECT_EQ(run("cancel"), AutomationReply::success({{"status", "Cancelled"}}));
    EXPECT_FALSE(s.isRecording());
}

TEST_F(AppStoreAutomation, SelectModeUsesTheModeArgumentBeforeTheID) {
    AppStore& s = startWithAutomation();
    EXPECT_EQ(run("select_mode", {{"mode", mode(1).name}, {"id", mode(2).id.string()}}), updated());
    EXPECT_EQ(s.library().selectedModeID, mode(1).id);
    EXPECT_EQ(run("select_mode", {{"id", mode(2).id.lowercaseString()}}), updated());
    EXPECT_EQ(s.library().selectedModeID, mode(2).id);
    EXPECT_EQ(savedLibrary().selectedModeID, mode(2).id);
    EXPECT_EQ(run("select_mode", {{"name", mode(1).name}}),
              AutomationReply::failure("The requested mode was not found."));
    EXPECT_EQ(run("select_mode", {{"mode", "Nowhere"}, {"id", mode(1).id.string()}}),
              AutomationReply::failure("The requested mode was not found."));
    EXPECT_EQ(s.library().selectedModeID, mode(2).id);
}

TEST_F(AppStoreAutomation, VocabularyIsAddedTrimmedUpdatedIgnoringCaseAndRemovedByIDOrPhrase) {
    AppStore& s = startWithAutomation();
    const auto& vocabulary = [&] { return s.library().vocabulary; };
    EXPECT_EQ(run("add_vocabulary", {{"phrase", "  Lumaret \n"}, {"replacement", " Lumaret™ "}}), updated());
    ASSERT_EQ(vocabulary().size(), 3u);
    EXPECT_EQ(vocabulary()[2].phrase, "Lumaret");
    EXPECT_EQ(vocabulary()[2].replacement, " Lumaret™ ") << "the replacement is kept as received";
    const platform::Uuid added = vocabulary()[2].id;

    EXPECT_EQ(run("add_vocabulary", {{"phrase", "LUMARET"}}), updated());
    ASSERT_EQ(vocabulary().size(), 3u);
    EXPECT_EQ(vocabulary()[2].id, added);
    EXPECT_EQ(vocabulary()[2].phrase, "Lumaret");
    EXPECT_EQ(vocabulary()[2].replacement, "") << "no replacement given clears it";

    const std::string refusal = "Supply a phrase of 1–2000 characters.";
    EXPECT_EQ(run("add_vocabulary"), AutomationReply::failure(refusal));
    EXPECT_EQ(run("add_vocabulary", {{"phrase", " \t\n "}}), AutomationReply::failure(refusal));
    EXPECT_EQ(run("add_vocabulary", {{"phrase", std::string(2001, 'a')}}), AutomationReply::failure(refusal));
    std::string accented; // 2000 characters as the user sees them, each of two code points
    for (int i = 0; i < 2000; ++i)
        accented += "e\u0301";
    EXPECT_EQ(run("add_vocabulary", {{"phrase", accented}}), updated());
    EXPECT_EQ(run("add_vocabulary", {{"phrase", std::string(2000, 'b')}}), updated());
    EXPECT_EQ(vocabulary().size(), 5u);

    EXPECT_EQ(run("add_vocabulary", {{"phrase", "corvenna"}}), updated()); // replaces the replacement only
    EXPECT_EQ(run("add_vocabulary", {{"phrase", "Corvenna x"}}), updated());
    s.updateLibrary([](LibraryState& library) {
        library.vocabulary.push_back({platform::Uuid::random(), "CORVENNA", ""});
    });
    EXPECT_EQ(run("remove_vocabulary", {{"phrase", "corvenna"}}), updated());
    for (const VocabularyEntry& entry : vocabulary())
        EXPECT_NE(platform::ascii::lowercased(entry.phrase), "corvenna")
            << "every case-insensitive match goes";
    EXPECT_EQ(vocabulary().size(), 5u);
    EXPECT_EQ(run("remove_vocabulary", {{"id", added.lowercaseString()}, {"phrase", "kubectl"}}), updated());
    EXPECT_EQ(vocabulary().size(), 4u) << "the id is used before the phrase";
    EXPECT_EQ(vocabulary()[0].phrase, "kubectl");
    EXPECT_EQ(run("remove_vocabulary", {{"id", platform::Uuid::random().string()}}), updated()) << "no match";
    EXPECT_EQ(run("remove_vocabulary"), AutomationReply::failure("Supply a vocabulary ID or phrase."));
    EXPECT_EQ(savedLibrary().vocabulary, vocabulary());
}

TEST_F(AppStoreAutomation, SnippetsAreAddedUpdatedIgnoringCaseAndRemovedByIDOrTrigger) {
    AppStore& s = startWithAutomation();
    const auto& snippets = [&] { return s.library().snippets; };
    EXPECT_EQ(run("add_snippet", {{"trigger", " addr "}, {"text", "   "}}), updated())
        << "the text is not trimmed";
    ASSERT_EQ(snippets().size(), 2u);
    EXPECT_EQ(snippets()[1].trigger, "addr");
    EXPECT_EQ(snippets()[1].text, "   ");
    EXPECT_EQ(run("add_snippet", {{"trigger", "SIG"}, {"text", "Cheers"}}), updated());
    ASSERT_EQ(snippets().size(), 2u);
    EXPECT_EQ(snippets()[0].trigger, "sig");
    EXPECT_EQ(snippets()[0].text, "Cheers");

    const AutomationReply refusal = AutomationReply::failure("Supply a trigger and expansion text.");
    EXPECT_EQ(run("add_snippet", {{"trigger", "   "}, {"text", "x"}}), refusal);
    EXPECT_EQ(run("add_snippet", {{"trigger", "x"}, {"text", ""}}), refusal);
    EXPECT_EQ(run("add_snippet", {{"trigger", "x"}}), refusal);

    EXPECT_EQ(run("remove_snippet", {{"trigger", "ADDR"}}), updated());
    EXPECT_EQ(run("remove_snippet", {{"id", snippets()[0].id.lowercaseString()}}), updated());
    EXPECT_TRUE(snippets().empty());
    EXPECT_EQ(run("remove_snippet"), AutomationReply::failure("Supply a snippet ID or trigger."));
    EXPECT_TRUE(savedLibrary().snippets.empty());
}

TEST_F(AppStoreAutomation, ConfigurationAndRecordingWaitWhileBusy) {
    AppStore& s = startWithAutomation();
    s.setWorkflowRunning(true);
    const AutomationReply refusal =
        AutomationReply::failure("Finish or cancel the current task before changing configuration.");
    EXPECT_EQ(run("add_snippet", {{"trigger", "x"}, {"text", "y"}}), refusal);
    EXPECT_EQ(run("select_mode", {{"mode", "Nowhere"}}), refusal) << "the busy check comes first";
    EXPECT_EQ(s.library().snippets.size(), 1u);
    EXPECT_EQ(run("start_recording"), AutomationReply::failure("Lumaret is busy running a voice workflow."));
    EXPECT_FALSE(s.isStarting());
}

// Every request the automation knows, asked while the store is busy in each way it can be and while it is
// free, each with a voice workflow awaiting its approval and without, and on a library that could not be
// opened at start (and so can never be saved), is answered "ok" exactly when the store did what it asked (a
// recording started, stopped or cancelled, an approval dropped, the configuration changed): what it has done
// once all its work has ended differs from what it does unasked. Otherwise the request is refused with why; a
// store that quits says that it is shutting down of each request it would carry out otherwise.
TEST_F(AppStoreAutomation, EveryRequestIsAnsweredOkExactlyWhenItWasCarriedOut) {
    using Activity = AppStore::Activity;
    // What the store has done.
    struct Done {
        std::size_t dictationStarts = 0;
        std::size_t meetingStarts = 0;
        std::size_t processed = 0; // jobs finished
        std::size_t workflowActions = 0;
        std::size_t entries = 0;
        bool starting = false;
        bool recording = false;
        bool processing = false;
        bool workflow = false;
        bool awaitingApproval = false;
        // A cancel with nothing at all under way clears what the last capture left, and says "Cancelled".
        // With work under way, only stopping that work is a cancel carried out: saying "Cancelled" of work
        // that goes on is not.
        bool clearedAfterTheLastCapture = false;
        std::optional<platform::Uuid> mode;
        // By their texts: each start makes the library anew, with new ids.
        std::vector<std::pair<std::string, std::string>> vocabulary;
        std::vector<std::pair<std::string, std::string>> snippets;
        bool operator==(const Done&) const = default;
    };
    // What the store is doing when the request comes.
    struct Condition {
        std::optional<Activity> state; // none: free
        bool awaitingApproval = false; // a voice workflow waited for the user's approval as it began
        bool libraryRefused = false;   // the library folder was refused at start: nothing can be saved
    };
    const auto describe = [](const Condition& condition) {
        std::string said = condition.state
                               ? "busy, activity " + std::to_string(static_cast<int>(*condition.state))
                               : std::string("free");
        if (condition.awaitingApproval)
            said += ", an approval awaited";
        if (condition.libraryRefused)
            said += ", on a library refused at start";
        return said;
    };
    const auto texts = [](const auto& list, auto key, auto value) {
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& item : list)
            found.emplace_back(item.*key, item.*value);
        return found;
    };
    // Each activity is kept up this long by what would end it (a slow microphone, meeting stop, processing
    // or workflow action) or, for "Encrypt library", by the keyring's answer until the request is made.
    constexpr auto kHeld = 1min;
    // Brings a fresh store into `condition`, asks `action` of it (none: asks nothing) and runs until all its
    // work has ended: the reply, and what the store has done.
    const auto ask =
        [&](const Condition& condition,
            std::optional<std::string_view> action) -> std::pair<std::optional<AutomationReply>, Done> {
        store.reset();
        const std::filesystem::path opened = dir / "Library opened";
        for (const std::filesystem::path& folder : {root(), opened})
            std::filesystem::remove_all(folder);
        AppStore* started = nullptr;
        if (condition.libraryRefused) {
            // A link in the library folder's place: the start refuses it, and the user turns automation on in
            // the window, where it stays, unsaved.
            storeLibrary(automationLibrary());
            std::filesystem::rename(root(), opened);
            std::filesystem::create_directory_symlink(opened, root());
            started = &start();
            EXPECT_FALSE(started->libraryWritable());
            started->updateLibrary([](LibraryState& library) { library.settings.automationEnabled = true; });
        } else {
            started = &startWithAutomation();
        }
        AppStore& s = *started;
        recorder().source = meetingRecorder().source = speech();
        recorder().recordingFile = captureFolder() / "dictation.wav";
        meetingRecorder().recordingFile = captureFolder() / "meeting.wav";
        // Awaited before the activity began, which drops it or keeps it as it does for the user.
        if (condition.awaitingApproval)
            s.setPendingWorkflow(
                doubles::workflowOf({doubles::action(WorkflowAction::Kind::openURL, "https://b.test")}));
        std::optional<platform::TaskHandle<void>> quit;
        if (condition.state) {
            switch (*condition.state) {
            case Activity::quitting:
                quit = platform::spawn(queue, [&s] { return s.prepareForTermination(); });
                break;
            case Activity::encrypting:
                secrets->holdLookups();
                s.enableTranscriptEncryption();
                break;
            case Activity::workflow:
                doubles->workflowRunner->duration = kHeld; // the workflow awaited, or this one
                if (!s.pendingWorkflow())
                    s.setPendingWorkflow(doubles::workflowOf(
                        {doubles::action(WorkflowAction::Kind::openURL, "https://a.test")}));
                s.approveWorkflow();
                break;
            case Activity::starting:
                recorder().startDelay = kHeld;
                s.toggleRecording();
                break;
            case Activity::recording:
                s.toggleRecording();
                break;
            case Activity::finishing:
                meetingRecorder().stopDelay = kHeld;
                s.toggleRecording(true);
                settle();
                s.stopRecording();
                break;
            case Activity::processing:
                doubles->processing.state().defaultDuration = kHeld;
                s.process({.audio = speech()});
                break;
            }
        }
        const bool encrypting = condition.state == Activity::encrypting;
        if (encrypting)
            EXPECT_TRUE(testing_support::eventually([&] { return secrets->heldLookups() > 0; }));
        else
            settle();
        EXPECT_EQ(s.activity(), condition.state);
        // One set of arguments for every action, each finding what it reads there: every change it names
        // changes the library (a mode not chosen yet, a replacement and a snippet's text that differ).
        EXPECT_NE(s.selectedMode().id, mode(1).id);
        const Arguments arguments{{"mode", mode(1).name},
                                  {"phrase", "kubectl"},
                                  {"replacement", "kube control"},
                                  {"trigger", "sig"},
                                  {"text", "Kind regards"}};
        std::shared_ptr<std::optional<AutomationReply>> reply;
        if (action)
            reply = send(std::string(*action), arguments);
        if (encrypting)
            secrets
                ->releaseLookups(); // "Encrypt library" ends; a change accepted meanwhile is saved after it
        for (int turn = 0; turn < 3; ++turn) {
            settle();
            queue.advance(2 * kHeld);
        }
        settle();
        return {reply ? **reply : std::optional<AutomationReply>(),
                Done{recorder().startedDevices.size(), meetingRecorder().startedSources.size(),
                     static_cast<std::size_t>(doubles->processing.state().finished),
                     doubles->workflowRunner->performed.size(), s.library().history.size(), s.isStarting(),
                     s.isRecording(), s.isProcessing(), s.workflowRunning(), s.pendingWorkflow().has_value(),
                     !condition.state && s.status() == "Cancelled", s.library().selectedModeID,
                     texts(s.library().vocabulary, &VocabularyEntry::phrase, &VocabularyEntry::replacement),
                     texts(s.library().snippets, &TextSnippet::trigger, &TextSnippet::text)}};
    };

    std::vector<Condition> conditions;
    std::vector<std::optional<Activity>> states{std::nullopt};
    states.insert(states.end(), AppStore::kActivities.begin(), AppStore::kActivities.end());
    for (const std::optional<Activity> state : states)
        for (const bool awaitingApproval : {false, true})
            conditions.push_back({state, awaitingApproval, false});
    for (const bool awaitingApproval : {false, true})
        conditions.push_back({std::nullopt, awaitingApproval, true});
    // What each action does on a store that is free.
    std::map<std::string_view, bool> carriedOutWhenFree;
    for (const Condition& condition : conditions) {
        SCOPED_TRACE(describe(condition));
        const Done unasked = ask(condition, std::nullopt).second;
        for (const std::string_view action : kAutomationActions) {
            SCOPED_TRACE(action);
            const auto [reply, done] = ask(condition, action);
            ASSERT_TRUE(reply) << "never answered";
            EXPECT_EQ(reply->ok, done != unasked) << reply->toJson().dump();
            if (!condition.state && !condition.awaitingApproval && !condition.libraryRefused)
                carriedOutWhenFree[action] = reply->ok;
            if (!reply->ok) {
                EXPECT_FALSE(reply->error.value_or("").empty()) << "refused without a reason";
                if (condition.state == Activity::quitting && carriedOutWhenFree[action]) {
                    EXPECT_EQ(reply->error, AppStore::kShuttingDown);
                }
            }
        }
    }
}

TEST_F(AppStoreAutomation, AChangeIsAnsweredOnlyOnceItsSaveHasEnded) {
    AppStore& s = startWithAutomation();
    const auto reply = send("add_snippet", {{"trigger", "addr"}, {"text", "1 Main Street"}});
    EXPECT_FALSE(*reply) << "answered before the save ended";
    EXPECT_EQ(s.library().snippets.size(), 2u) << "the page shows the change at once";
    queue.runUntilIdle();
    EXPECT_EQ(*reply, updated());
    EXPECT_EQ(savedLibrary().snippets, s.library().snippets);
}

TEST_F(AppStoreAutomation, AChangeWhoseSaveFailsIsAnsweredWithTheFailureAndNoLaterSaveWritesIt) {
    AppStore& s = startWithAutomation();
    const LibraryState before = s.library();
    const std::filesystem::path file = root() / LibraryVault::kPlaintextName;
    std::filesystem::remove(file);
    std::filesystem::create_directory(file); // the write's last step fails
    const auto reply = send("add_vocabulary", {{"phrase", "Unsaved"}});
    s.updateLibrary([](LibraryState& library) {
        library.snippets.push_back({platform::Uuid::random(), "a", "b"});
    });
    queue.runUntilIdle();
    ASSERT_TRUE(*reply);
    ASSERT_TRUE(s.error());
    EXPECT_TRUE(s.error()->starts_with("Could not save your changes")) << *s.error();
    EXPECT_EQ(*reply, AutomationReply::failure(*s.error()));
    EXPECT_EQ(s.library().vocabulary, before.vocabulary);
    EXPECT_EQ(s.library().snippets.size(), 2u) << "an edit made meanwhile stays";

    std::filesystem::remove(file);
    ASSERT_TRUE(s.chooseMode(mode(1).id)); // a side save, over the latest document handed to the writer
    EXPECT_EQ(savedLibrary().vocabulary, before.vocabulary);
    ASSERT_TRUE(s.saveLibrary());
    EXPECT_EQ(savedLibrary().vocabulary, before.vocabulary);
}

// Local automation adds a phrase while a transcript edit learns another, both in flight; the automation's
// save fails on the locked keyring, which the store keeps to save again, the edit's after it fails too or
// succeeds. Both changes stay, in the window and in the document later saves start from; the automation hears
// that its change waits to be saved, and the retry writes both.
TEST_F(AppStoreAutomation, AChangeKeptForTheRetryStaysWhileAnotherChangeOfTheListIsInFlight) {
    Transcript dictation;
    dictation.raw = "send it to cooper netties today";
    dictation.text = "Send it to cooper netties today.";
    const std::string edited = "Send it to Kubernetes today.";
    const auto corrections = CorrectionLearning::suggestions(dictation.text, edited, dictation.raw);
    ASSERT_EQ(corrections.size(), 1u);
    ASSERT_EQ(corrections[0].phrase, "cooper netties");
    for (const bool secondSaved : {false, true}) {
        SCOPED_TRACE(secondSaved ? "the edit is saved" : "both saves fail");
        AppStore& s = startEncrypted({dictation});
        std::shared_ptr<std::optional<AutomationReply>> reply;
        std::optional<AppStore::SaveOutcome> editSaved;
        failFirstOfTwoSaves(
            [&] {
                reply = send("add_vocabulary", {{"phrase", "Lumaret"}});
            },
            [&] {
                ASSERT_TRUE(s.saveTranscriptEdits(s.library().history[0], edited, corrections,
                                                  [&](AppStore::SaveOutcome saved) { editSaved = saved; }));
            },
            secondSaved);
        ASSERT_TRUE(*reply);
        EXPECT_EQ(**reply,
                  AutomationReply::success(
                      {{"status", "Changes not saved: the keyring is unavailable"}, {"save", "kept"}}));
        EXPECT_EQ(editSaved,
                  secondSaved ? AppStore::SaveOutcome::saved : AppStore::SaveOutcome::keptForRetry);
        const std::vector<std::string> expected{"Corvenna", "kubectl", "Lumaret", "cooper netties"};
        EXPECT_EQ(phrases(s.library().vocabulary), expected);
        EXPECT_EQ(phrases(s.latestSavedLibrary().vocabulary), expected);
        EXPECT_EQ(s.library().history[0].text, edited);

        secrets->failLookups(platform::secret_status::kSuccess);
        queue.advance(AppStore::kSaveRetryInterval); // the retry of a save kept for the keyring
        const LibraryState onDisk = savedLibrary();
        EXPECT_EQ(phrases(onDisk.vocabulary), expected);
        EXPECT_EQ(onDisk.history[0].text, edited);
        EXPECT_EQ(s.status(), "Your changes are saved");
    }
}

// A selection whose save the store keeps to save again stays, under a mode the user chose since; one whose
// save fails for good is taken back.
TEST_F(AppStoreAutomation, AModeSelectionKeptForTheRetryStaysAndOneThatFailedForGoodIsUndone) {
    AppStore& s = startEncrypted();
    ASSERT_NE(s.library().selectedModeID, mode(1).id);
    std::shared_ptr<std::optional<AutomationReply>> reply;
    failFirstOfTwoSaves(
        [&] {
            reply = send("select_mode", {{"id", mode(1).id.string()}});
        },
        [&] { ASSERT_TRUE(s.chooseMode(mode(2).id)); }, true);
    ASSERT_TRUE(*reply);
    EXPECT_EQ(**reply, AutomationReply::success(
                           {{"status", "Changes not saved: the keyring is unavailable"}, {"save", "kept"}}))
        << "kept to be saved again";
    EXPECT_EQ(s.library().selectedModeID, mode(2).id) << "the user's later choice stays";
    EXPECT_EQ(savedLibrary().selectedModeID, mode(2).id);

    secrets->failLookups(platform::secret_status::kNotAvailable);
    EXPECT_TRUE(run("select_mode", {{"id", mode(1).id.string()}}).ok);
    EXPECT_EQ(s.library().selectedModeID, mode(1).id);
    secrets->failLookups(platform::secret_status::kSuccess);
    queue.advance(AppStore::kSaveRetryInterval);
    EXPECT_EQ(savedLibrary().selectedModeID, mode(1).id);

    store.reset();
    std::filesystem::remove_all(root());
    AppStore& plain = startWithAutomation();
    const std::optional<platform::Uuid> chosen = plain.library().selectedModeID;
    breakWriting();
    EXPECT_FALSE(run("select_mode", {{"id", mode(1).id.string()}}).ok);
    EXPECT_EQ(plain.library().selectedModeID, chosen) << "a selection that failed for good is undone";
    EXPECT_EQ(plain.latestSavedLibrary().selectedModeID, chosen);
    repairWriting();
}

TEST_F(AppStoreAutomation, AChangeThatCannotBeSavedIsUndone) {
    AppStore& s = startWithAutomation();
    const LibraryState before = s.library();
    breakWriting();
    const AutomationReply reply = run("add_vocabulary", {{"phrase", "Lumaret"}});
    ASSERT_TRUE(s.error());
    EXPECT_EQ(reply, AutomationReply::failure(*s.error()));
    EXPECT_EQ(s.library(), before);

    repairWriting();
    AppStoreTestPeer::setLibraryWritable(s, false);
    s.setError(std::nullopt);
    EXPECT_FALSE(run("remove_snippet", {{"trigger", "sig"}}).ok);
    EXPECT_EQ(s.library(), before);
}

// The automation folder's disk is full: no request can be answered, and the store says so once, with the
// reason (the Errors page, standard error, the status), however many passes fail, until one answers again.
TEST_F(AppStoreAutomation, AFullAutomationFolderIsSaidOnceUntilItAnswersAgain) {
    testing_support::SmallDisk disk(1024 * 1024);
    const std::filesystem::path library = disk / "Library";
    platform::private_files::createDirectories(library);
    LibraryVault::withKeychain(library, keychain).save(automationLibrary().encoded());
    auto services = AppStoreFixture::services();
    services.makeAutomation = [this](const std::filesystem::path& root) {
        return std::make_unique<AutomationFolderService>(queue, root);
    };
    AppStore::Options stored = options();
    stored.root = library;
    store = std::make_unique<AppStore>(queue, std::move(services), std::move(stored));
    AppStore& s = *store;
    const auto passes = [&](int count) {
        for (int pass = 0; pass < count; ++pass) {
            queue.advance(AutomationFolderService::kPollInterval);
            ASSERT_TRUE(queue.runUntilIdle());
        }
    };
    passes(2);
    ASSERT_TRUE(std::filesystem::exists(library / "Automation" / "status.json"));
    const std::string said = "Automation requests cannot be answered. Local automation: Could not write "
                             "status.json: No space left on device.";

    disk.fill();
    ::testing::internal::CaptureStderr();
    passes(5);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stderrText, "Lumaret: " + said + "\n");
    EXPECT_EQ(
        std::ranges::count_if(s.errorEvents(), [&](const AppIssue& issue) { return issue.message == said; }),
        1);
    EXPECT_EQ(s.status(), "Automation requests cannot be answered");

    disk.free();
    passes(1);
    EXPECT_EQ(s.status(), "Automation requests are answered again");
    store.reset(); // before the disk goes
}

} // namespace
} // namespace vellorquin
