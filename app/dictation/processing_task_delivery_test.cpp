#include "app/dictation/processing_fixture.h"
#include "app/dictation/processing_task.h"
#include "platform/json.h"
#include "testing/disk_states.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vellorquin {
namespace {

class ProcessingDelivery : public ProcessingFixture {};

// Who gets the final text: the target focused at the stop, the copy panel, or nobody.
TEST_F(ProcessingDelivery, OnlyAFreshDictationIsPastedOrOfferedForCopying) {
    struct Case {
        const char* name;
        std::function<void(LibraryState&)> configure;
        bool owned;
        bool focusedTarget;
        std::optional<std::string> pasteFailure;
        std::vector<std::string> pasted;
        std::vector<std::string> copyPanel;
        std::string status;
    } cases[] = {
        {"pasted", {}, true, true, std::nullopt, {"Hello there"}, {}, "Transcript ready"},
        {"no editable field at the stop",
         {},
         true,
         false,
         std::nullopt,
         {},
         {"Hello there"},
         "Transcript saved · no editable field was focused at Stop"},
        {"the paste fails",
         {},
         true,
         true,
         "The target field changed.",
         {},
         {"Hello there"},
         "Transcript saved · The target field changed."},
        {"the mode does not paste",
         [](LibraryState& l) { l.modes.front().autoPaste = false; },
         true,
         true,
         std::nullopt,
         {},
         {},
         "Transcript ready"},
        {"the settings do not paste",
         [](LibraryState& l) { l.settings.autoPaste = false; },
         true,
         true,
         std::nullopt,
         {},
         {},
         "Transcript ready"},
        {"an import is never pasted", {}, false, true, std::nullopt, {}, {}, "Transcript ready"},
        {"an instruction without a formatting model",
         [](LibraryState& l) { l.modes.front().instruction = "Formal."; },
         true,
         true,
         std::nullopt,
         {"Hello there"},
         {},
         "Transcript ready · set a formatting model to use Plain"},
        {"a formatting model of spaces sends nothing",
         [](LibraryState& l) {
             l.modes.front().instruction = "Formal.";
             l.settings.rewriteModel = "   ";
         },
         true,
         true,
         std::nullopt,
         {"Hello there"},
         {},
         "Transcript ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = begin(c.configure);
        doubles->desktop->focusedTarget = c.focusedTarget;
        doubles->desktop->pasteFailure = c.pasteFailure;
        reply("Hello there");
        s.process({.audio = recording(), .owned = c.owned});
        settle();
        EXPECT_EQ(doubles->desktop->pasted, c.pasted);
        EXPECT_EQ(doubles->transcriptCopyOverlay->shown, c.copyPanel);
        EXPECT_EQ(s.status(), c.status);
        EXPECT_FALSE(s.error().has_value());
        ASSERT_EQ(savedLibrary().history.size(), 1u);
        EXPECT_EQ(savedLibrary().history[0].text, "Hello there");
        freshStart();
    }
}

// Without a field at the stop the status says why: nothing else had the focus, assistive technologies are
// off, or the focused program (a terminal, say) offers no text field; the text goes to the copy panel either
// way.
TEST_F(ProcessingDelivery, TheStatusSaysWhyNoFieldTookTheTranscript) {
    using Missing = DesktopIntegration::MissingField;
    struct Case {
        Missing missing;
        std::optional<std::string> appName;
        std::string status;
    } cases[] = {
        {Missing::noApplication, std::nullopt, "Transcript saved · no editable field was focused at Stop"},
        {Missing::accessibilityOff, "Terminal",
         "Transcript saved · Turn on assistive technologies in system settings → Accessibility to paste into "
         "other apps. Your transcript is still available to copy."},
        {Missing::noTextField, "Terminal",
         "Transcript saved · Terminal offers no text field to Lumaret; copy the transcript from the copy "
         "panel "
         "or History"},
        {Missing::noTextField, "",
         "Transcript saved · The focused program offers no text field to Lumaret; copy the transcript from "
         "the "
         "copy panel or History"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        AppStore& s = begin();
        doubles->desktop->focusedTarget = false;
        doubles->desktop->missing = c.missing;
        doubles->desktop->appName = c.appName;
        reply("Hello there");
        s.process({.audio = recording(), .owned = true});
        settle();
        EXPECT_EQ(s.status(), c.status);
        EXPECT_TRUE(doubles->desktop->pasted.empty());
        EXPECT_EQ(doubles->transcriptCopyOverlay->shown, std::vector<std::string>{"Hello there"});
        EXPECT_EQ(savedLibrary().history.size(), 1u);
        freshStart();
    }
}

TEST_F(ProcessingDelivery, AnImportIsCopiedIntoTheRecordingsOnlyWhenAudioIsRetained) {
    for (const bool retain : {true, false}) {
        SCOPED_TRACE(retain ? "retained" : "not retained");
        AppStore& s = begin([&](LibraryState& l) { l.settings.retainAudio = retain; });
        reply("Imported talk");
        const auto imported = recording("talk.wav");
        s.process({.audio = imported});
        settle();
        ASSERT_EQ(s.library().history.size(), 1u);
        const Transcript& entry = s.library().history[0];
        EXPECT_TRUE(std::filesystem::exists(imported)) << "the user's file is left alone";
        if (retain) {
            ASSERT_TRUE(entry.audioPath.has_value());
            EXPECT_EQ(std::filesystem::path(*entry.audioPath).parent_path(), recordingsFolder());
            EXPECT_EQ(testing_support::fileMode(*entry.audioPath), 0600u);
            EXPECT_EQ(testing_support::readFile(*entry.audioPath), testing_support::readFile(imported));
        } else {
            EXPECT_FALSE(entry.audioPath.has_value());
            EXPECT_EQ(recordingsCount(), 0u);
        }
        freshStart();
    }
}

// Retaining an import's audio copies it into storage before the entry refers to it: killed at any instant,
// the next start has the entry with its copy or no copy at all, never a copy that nothing refers to, nor a
// part of one that a kill during the copy left beside its place.
TEST_F(ProcessingDelivery, AKillAtAnyStepOfRetainingAnImportLeavesNoCopyThatNothingRefersTo) {
    AppStore& s = begin([](LibraryState& l) { l.settings.retainAudio = true; });
    reply("Imported talk");
    const auto imported = recording("talk.wav");
    ASSERT_TRUE(queue.runUntilIdle()); // the library as configured is on disk
    const std::vector<std::filesystem::path> folders{root()};
    const auto before = testing_support::DiskState::of(folders);
    s.process({.audio = imported});
    const auto states = testing_support::statesUntilIdle(queue, folders, before);
    ASSERT_EQ(s.library().history.size(), 1u);
    ASSERT_TRUE(s.library().history[0].audioPath.has_value());
    const std::filesystem::path copy = *s.library().history[0].audioPath;
    store.reset();

    // The states, and with each one that lists the copy that no saved entry refers to yet, what a kill during
    // the copy left: the copy not in its place, the first part of it in a temporary file beside it.
    std::vector<testing_support::DiskState> killed;
    bool copying = false; // the instant that matters was among them
    const std::filesystem::path lists = root() / "recording-storage.json";
    const auto referencedIn = [&copy, this](const testing_support::DiskState& state) {
        return state.has(root() / "library.json") &&
               std::ranges::any_of(
                   LibraryState::decode(state.bytes(root() / "library.json")).history,
                   [&copy](const Transcript& entry) { return entry.audioPath == copy.string(); });
    };
    for (const auto& state : states) {
        killed.push_back(state);
        if (!state.has(copy) || referencedIn(state) || !state.has(lists) ||
            !RecordingStorage::State::fromJson(platform::parseJson(state.bytes(lists)), "")
                 .entering.contains(copy.string()))
            continue;
        testing_support::DiskState cutShort = state;
        const std::string audio = state.bytes(copy);
        cutShort.entries.erase(copy);
        cutShort.entries[copy.parent_path() /
                         ("." + copy.filename().string() + "-7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F")] = {
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            audio.substr(0, audio.size() / 3)};
        killed.push_back(std::move(cutShort));
        copying = true;
    }
    bool window = false; // copied, no saved entry refers to the copy yet
    for (const auto& state : killed) {
        const bool referenced = referencedIn(state);
        SCOPED_TRACE(std::string("copy ") + (state.has(copy) ? "made" : "not made") + ", " +
                     (referenced ? "referred to" : "not referred to") + ", " +
                     std::to_string(state.entries.size()) + " files");
        window = window || (state.has(copy) && !referenced);
        state.restore(folders);
        doubles = makeDoubles();
        AppStore::Options recovering = options();
        recovering.interruptedRuns = dir / "Temporary"; // a start that keeps recordings no entry refers to
        start(std::move(recovering));
        const TranscriptHistory history = savedLibrary().history;
        EXPECT_LE(history.size(), 1u) << "no entry made for the copy";
        EXPECT_EQ(std::filesystem::exists(copy), referenced);
        std::filesystem::create_directories(recordingsFolder());
        for (const auto& file : std::filesystem::directory_iterator(recordingsFolder()))
            EXPECT_TRUE(std::ranges::any_of(history, [&file](const Transcript& entry) {
                return entry.audioPath == file.path().string();
            })) << file.path();
    }
    EXPECT_TRUE(window);
    EXPECT_TRUE(copying);
}

TEST_F(ProcessingDelivery, AnEntryDeletedDuringTheRunIsRecreatedAtTheFirstSaveButNotAtTheLast) {
    FakeProvider provider;
    provider.chatReply = "Formatted.";
    AppStore& s = begin([&](LibraryState& l) {
        l.modes.front().instruction = "Formal.";
        l.settings.rewriteModel = "llama3";
        l.settings.rewriteEndpoint = provider.url("/v1/chat/completions");
        Transcript older;
        older.title = "older";
        older.raw = "older text";
        l.history.push_back(older);
    });
    reply("Deleted twice");
    s.process({.audio = recording(), .owned = true});
    ASSERT_TRUE(queue.runUntil([&] { return std::filesystem::exists(dir / "calls.log"); }));
    s.updateLibrary(
        [](LibraryState& l) { l.history.removeIf([](const Transcript& e) { return e.raw.empty(); }); });
    ASSERT_TRUE(queue.runUntil([&] { return s.status() == "Formatting…"; }));
    ASSERT_EQ(s.library().history.size(), 2u);
    EXPECT_EQ(s.library().history[0].raw, "Deleted twice") << "recreated at the top";
    EXPECT_FALSE(s.library().history[0].audioPath.has_value());
    s.updateLibrary([](LibraryState& l) { l.history.erase(l.history.begin()); });
    settle();
    EXPECT_EQ(s.latestText(), "Formatted.");
    EXPECT_EQ(doubles->desktop->pasted, (std::vector<std::string>{"Formatted."}));
    ASSERT_EQ(s.library().history.size(), 1u) << "no entry is recreated at the final save";
    EXPECT_EQ(s.library().history[0].title, "older");
}

} // namespace
} // namespace vellorquin
