#include "app/core/app_store.h"
#include "app/meetings/live_meeting_translation.h"
#include "app/ui/pages/meetings_view.h"
#include "app/ui/shell/history_list.h"
#include "app/ui/shell/history_model.h"
#include "app/ui/shell/meeting_translation_controls.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/provisional_captions_view.h"
#include "app/ui/shell/transcript_card.h"
#include "app/ui/shell/ui_style.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace vellorquin::ui {
namespace {

using namespace std::chrono_literals;

Transcript entry(std::string text, bool isMeeting, std::string raw = "", std::string title = "") {
    Transcript result;
    result.date = platform::Date::now();
    result.raw = raw.empty() ? text : std::move(raw);
    result.title = title.empty() ? text.substr(0, 40) : std::move(title);
    result.text = std::move(text);
    result.isMeeting = isMeeting;
    return result;
}

std::vector<std::string> texts(const std::vector<TranscriptHistory::Entry>& entries) {
    std::vector<std::string> result;
    for (const TranscriptHistory::Entry& e : entries)
        result.push_back(e->text);
    return result;
}

// The texts of the meetings the page lists, top to bottom.
std::vector<std::string> shownTexts(const MeetingsView& view) {
    std::vector<std::string> result;
    for (int row = 0; row < view.shownMeetings().rowCount(); ++row)
        result.push_back(view.shownMeetings().entry(row).text);
    return result;
}

TEST(MeetingsFilter, KeepsMeetingsWhoseRawOrFinalTextContainTheSearch) {
    const TranscriptHistory history = {
        entry("Budget review with finance", true, "", "Quarterly planning"),
        entry("Send the budget to Dana", false),
        entry("Notes: hiring plan", true, "we talked about the hiring plan and Café Nord"),
        entry("Standup  notes", true),
    };
    struct Case {
        const char* search;
        std::vector<std::string> shown;
    } cases[] = {
        {"", {"Budget review with finance", "Notes: hiring plan", "Standup  notes"}},
        {"BUDGET", {"Budget review with finance"}}, // letter case is ignored; dictations are not listed
        {"Quarterly planning", {}},                 // the title is not searched
        {"café nord", {"Notes: hiring plan"}},      // found in the raw text
        {"Notes:", {"Notes: hiring plan"}},         // found in the final text
        {"  ", {"Standup  notes"}},                 // used as typed
        {"nothing of the kind", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(MeetingsView::meetings(history, QString::fromUtf8(c.search))), c.shown) << c.search;
}

class MeetingsViewTest : public PageTest {
protected:
    MeetingsView& page() { return show<MeetingsView>(SidebarPage::meetings); }
};

TEST_F(MeetingsViewTest, StartsIdleWithTheEmptyLibraryCard) {
    start();
    MeetingsView& view = page();
    EXPECT_EQ(view.recordButton()->text(), QStringLiteral("Record meeting"));
    EXPECT_TRUE(view.recordButton()->isEnabled());
    EXPECT_TRUE(view.cancelButton()->isHidden());
    EXPECT_TRUE(view.captions()->isHidden());
    EXPECT_FALSE(view.emptyList()->isHidden());
    EXPECT_EQ(view.shownMeetings().rowCount(), 0);
    EXPECT_EQ(view.searchField()->placeholderText(), QStringLiteral("Search meeting transcripts"));
    EXPECT_EQ(view.templatePicker()->currentText(), QStringLiteral("Summary & action items"));
    EXPECT_EQ(view.sourcePicker()->currentText(), QStringLiteral("Microphone + system audio"));
    EXPECT_EQ(view.showFolderButton()->text(), QStringLiteral("Show in file manager"));
    EXPECT_EQ(view.folderPath()->text().toStdString(), store().meetingRecordingsPath());
    EXPECT_FALSE(view.defaultFolderButton()->isEnabled()) << "no folder was ever chosen";
}

TEST_F(MeetingsViewTest, ListsMeetingsAndTheSearchNarrowsThem) {
    start();
    store().updateLibrary([](LibraryState& library) {
        library.history = {entry("Budget review", true, "", "Quarterly planning"),
                           entry("A dictation", false), entry("Hiring sync", true)};
    });
    MeetingsView& view = page();
    EXPECT_EQ(shownTexts(view), (std::vector<std::string>{"Budget review", "Hiring sync"}));
    ASSERT_NE(view.cardAt(0), nullptr);
    EXPECT_EQ(view.cardAt(0)->entry().text, "Budget review");
    EXPECT_TRUE(view.emptyList()->isHidden());
    view.searchField()->setText(QStringLiteral("quarterly planning"));
    settle();
    EXPECT_TRUE(shownTexts(view).empty());
    EXPECT_EQ(view.cardAt(0), nullptr);
    EXPECT_FALSE(view.emptyList()->isHidden());
    view.searchField()->setText(QStringLiteral("HIRING"));
    settle();
    EXPECT_EQ(shownTexts(view), std::vector<std::string>{"Hiring sync"});
    ASSERT_NE(view.cardAt(0), nullptr);
    EXPECT_EQ(view.cardAt(0)->entry().text, "Hiring sync");
}

TEST_F(MeetingsViewTest, TheSearchFieldFindsWhatTheRuleFinds) {
    start();
    store().updateLibrary([](LibraryState& library) {
        library.history = {
            entry("Budget review with finance", true, "", "Quarterly planning"),
            entry("Send the budget to Dana", false),
            entry("Notes: hiring plan", true, "we talked about the hiring plan and Café Nord"),
            entry("Standup  notes", true),
        };
    });
    MeetingsView& view = page();
    for (const char* search : {"", "b", "bu", "BUDGET", "Quarterly planning", "café", "CAFÉ NORD",
                               "Notes:", "  ", "no", "nothing"}) {
        view.searchField()->setText(QString::fromUtf8(search));
        settle();
        EXPECT_EQ(shownTexts(view),
                  texts(MeetingsView::meetings(store().library().history, QString::fromUtf8(search))))
            << search;
        EXPECT_EQ(view.emptyList()->isHidden(), !shownTexts(view).empty()) << search;
    }
}

TEST_F(MeetingsViewTest, ASearchThroughLongTranscriptsShowsItsRowsAfterTheStoreChangedMeanwhile) {
    start();
    std::string talk;
    while (talk.size() < 12'000)
        talk += " and then we went over the figures once more";
    store().updateLibrary([&](LibraryState& library) {
        std::vector<Transcript> history;
        for (int i = 0; i < 40; ++i)
            history.push_back(entry("Meeting " + std::to_string(i) + talk, true));
        library.history = std::move(history);
    });
    MeetingsView& view = page();
    const auto settleSearch = [&] {
        const bool done = settleUntil([&] { return !view.shownMeetings().searching(); }, 60'000);
        settle();
        return done;
    };

    // Typed quickly: the list keeps what it showed until the last search's rows come.
    for (const char* typed : {"r", "ro", "roa", "road", "roadm", "roadma", "roadmap"})
        view.searchField()->setText(QString::fromUtf8(typed));
    EXPECT_TRUE(view.shownMeetings().searching());
    EXPECT_TRUE(view.emptyList()->isHidden());
    // Meanwhile a finished meeting arrives that holds the search, and one is deleted.
    store().updateLibrary([&](LibraryState& library) {
        library.history.insert(library.history.begin(), entry("Roadmap review" + talk, true));
        library.history.erase(library.history.begin() + 5);
    });
    ASSERT_TRUE(settleSearch());
    EXPECT_EQ(shownTexts(view), std::vector<std::string>{"Roadmap review" + talk});
    EXPECT_EQ(shownTexts(view),
              texts(MeetingsView::meetings(store().library().history, QStringLiteral("roadmap"))));
    EXPECT_TRUE(view.emptyList()->isHidden());

    view.searchField()->setText(QStringLiteral("nothing of the kind"));
    store().updateLibrary([&](LibraryState& library) { library.history.erase(library.history.begin()); });
    ASSERT_TRUE(settleSearch());
    EXPECT_TRUE(shownTexts(view).empty());
    EXPECT_FALSE(view.emptyList()->isHidden());
}

TEST_F(MeetingsViewTest, ALongListIsPaintedWithoutACardWidgetPerMeeting) {
    start();
    store().updateLibrary([](LibraryState& library) {
        std::vector<Transcript> history;
        for (int i = 0; i < 400; ++i)
            history.push_back(entry("Meeting number " + std::to_string(i), i % 4 != 3));
        library.history = std::move(history);
    });
    MeetingsView& view = page();
    EXPECT_EQ(view.shownMeetings().rowCount(), 300);
    const auto cardWidgets =
        [&view] { // the card declares no meta-object of its own: qobject_cast cannot tell
            std::size_t count = 0;
            for (const QWidget* widget : view.findChildren<QWidget*>())
                count += dynamic_cast<const TranscriptCard*>(widget) != nullptr ? 1 : 0;
            return count;
        };
    EXPECT_EQ(cardWidgets(), 1u) << "one card, out of sight, paints every row";
    ASSERT_NE(view.cardAt(299), nullptr);
    EXPECT_EQ(view.cardAt(299)->entry().text, "Meeting number 398");
    view.cardAt(0);
    settle();
    EXPECT_EQ(view.meetingList()->cards().size(), 1u) << "the card moved to the row asked for";
    EXPECT_EQ(cardWidgets(), 2u);
}

TEST_F(MeetingsViewTest, ACardFollowsItsMeetingAndOnlyTheChangesThatTouchIt) {
    start();
    store().updateLibrary([](LibraryState& library) {
        library.history = {entry("Roadmap review", true), entry("A dictation", false),
                           entry("Hiring sync", true)};
    });
    MeetingsView& view = page();
    TranscriptCard* card = view.cardAt(1);
    ASSERT_NE(card, nullptr);
    card->expandButton()->click();
    settle();
    QLabel* body = card->bodyText();
    ASSERT_TRUE(card->expanded());

    // A meeting arrives at the top: the card moves down with its entry, still open.
    store().updateLibrary([](LibraryState& library) {
        library.history.insert(library.history.begin(), entry("Design critique", true));
    });
    settle();
    EXPECT_EQ(shownTexts(view),
              (std::vector<std::string>{"Design critique", "Roadmap review", "Hiring sync"}));
    ASSERT_EQ(view.meetingList()->cards().size(), 1u);
    EXPECT_EQ(view.cardAt(2), card);
    EXPECT_TRUE(card->expanded());

    // A dictation, a setting and a tick of a recording leave the card as it is.
    store().updateLibrary([](LibraryState& library) {
        library.history.insert(library.history.begin(), entry("Another dictation", false));
        library.settings.retainAudio = !library.settings.retainAudio;
    });
    store().setRecordingSeconds(3);
    settle();
    EXPECT_EQ(view.cardAt(2), card);
    EXPECT_EQ(card->bodyText(), body);
    EXPECT_TRUE(card->expanded());

    // Its meeting edited (notes written again): the same card shows the new text.
    store().updateLibrary([](LibraryState& library) {
        library.history.edit(4, [](Transcript& meeting) { meeting.text = "- Hiring: two offers out"; });
    });
    settle();
    EXPECT_EQ(view.cardAt(2), card);
    EXPECT_EQ(card->bodyText()->text(), QStringLiteral("- Hiring: two offers out"));
    EXPECT_TRUE(card->expanded());

    // Deleted elsewhere: the card goes with it; the last meeting gone shows the empty library card.
    store().deleteTranscript(store().library().history[4]);
    settle();
    EXPECT_TRUE(view.meetingList()->cards().empty());
    EXPECT_EQ(shownTexts(view), (std::vector<std::string>{"Design critique", "Roadmap review"}));
    store().updateLibrary([](LibraryState& library) {
        library.history.removeIf([](const Transcript& e) { return e.isMeeting; });
    });
    settle();
    EXPECT_FALSE(view.emptyList()->isHidden());
}

TEST_F(MeetingsViewTest, EveryActionOfAMeetingIsReachedFromItsRow) {
    start();
    const auto recording = library() / "Recordings" / "meeting.m4a";
    std::filesystem::create_directories(recording.parent_path());
    testing_support::writeFile(recording, "audio");
    Transcript kept = entry("- Budget approved", true, "The budget is approved.", "Budget review");
    kept.audioPath = recording.string();
    store().updateLibrary([&](LibraryState& library) {
        library.history = {entry("Hiring sync", true), kept};
    });
    saveNow();
    MeetingsView& view = page();
    TranscriptCard* card = view.cardAt(1);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->entry().id, kept.id);

    card->copyButton()->click();
    EXPECT_EQ(copied, std::vector<std::string>{"- Budget approved"});
    const auto file = dir / "exported.txt";
    doubles->fileChooser->answerSave(file);
    card->exportButton()->click();
    EXPECT_EQ(testing_support::readFile(file), "- Budget approved");
    EXPECT_TRUE(card->editAction()->isEnabled());

    // Questions and new notes, once the card is open.
    card->expandButton()->click();
    settle();
    EXPECT_FALSE(card->questionArea()->isHidden());
    card->questionField()->setText(QStringLiteral("What was approved?"));
    EXPECT_TRUE(card->askButton()->isEnabled());
    EXPECT_TRUE(card->regenerateButton()->isEnabled());

    // The kept recording plays, and can be transcribed again.
    EXPECT_FALSE(card->audioRow()->isHidden());
    EXPECT_EQ(card->transcribeAgainButton()->text(), QStringLiteral("Transcribe again…"));
    card->playButton()->click();
    settle();
    EXPECT_EQ(store().playingTranscriptID(), kept.id);
    EXPECT_EQ(card->playButton()->text(), QStringLiteral("Stop playback"));
    card->playButton()->click();
    settle();
    EXPECT_FALSE(store().playingTranscriptID().has_value());

    card->deleteAction()->trigger();
    QMessageBox* confirmation = card->deleteConfirmation();
    ASSERT_NE(confirmation, nullptr);
    for (QAbstractButton* button : confirmation->buttons())
        if (button->text() == QStringLiteral("Delete transcript"))
            button->click();
    finishSaves();
    EXPECT_EQ(shownTexts(view), std::vector<std::string>{"Hiring sync"});
    EXPECT_FALSE(std::filesystem::exists(recording)) << "the application's recording went with it";
}

TEST_F(MeetingsViewTest, TheControlsFollowTheCaptureState) {
    struct Case {
        const char* name;
        bool starting, recording, processing, liveCaptions, liveTranslation;
        const char* button;
        bool buttonEnabled, busy, captions;
    } cases[] = {
        {"idle", false, false, false, true, true, "Record meeting", true, false, false},
        {"starting", true, false, false, true, false, "Preparing audio…", false, true, false},
        {"recording with captions", false, true, false, true, false, "Finish recording", true, true, true},
        {"recording with translation only", false, true, false, false, true, "Finish recording", true, true,
         true},
        {"recording with neither", false, true, false, false, false, "Finish recording", true, true, false},
        {"processing", false, false, true, true, true, "Record meeting", false, true, false},
    };
    start();
    MeetingsView& view = page();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().setIsStarting(c.starting);
        store().setIsRecording(c.recording);
        store().setIsProcessing(c.processing);
        store().updateLibrary([&](LibraryState& library) {
            library.settings.liveCaptions = c.liveCaptions;
            library.settings.meetingLiveTranslation = c.liveTranslation;
        });
        settle();
        EXPECT_EQ(view.recordButton()->text().toStdString(), c.button);
        EXPECT_EQ(view.recordButton()->isEnabled(), c.buttonEnabled);
        EXPECT_EQ(!view.cancelButton()->isHidden(), c.busy);
        EXPECT_EQ(view.sourcePicker()->isEnabled(), !c.busy);
        EXPECT_EQ(view.importButton()->isEnabled(), !c.busy);
        EXPECT_EQ(view.retentionToggle()->isEnabled(), !c.busy);
        for (QPushButton* button : {view.chooseFolderButton(), view.showFolderButton()})
            EXPECT_EQ(button->isEnabled(), !c.busy);
        EXPECT_FALSE(view.defaultFolderButton()->isEnabled());
        EXPECT_EQ(!view.captions()->isHidden(), c.captions);
    }
}

TEST_F(MeetingsViewTest, RecordMeetingStartsAMeetingCaptureFromTheChosenSource) {
    start();
    doubles->meetingRecorder->recordingFile = dir / "meeting.m4a";
    MeetingsView& view = page();
    view.sourcePicker()->setCurrentIndex(1);
    Q_EMIT view.sourcePicker()->activated(1);
    settle();
    EXPECT_EQ(store().library().settings.meetingSource, MeetingAudioSource::system);
    ASSERT_TRUE(savedLibrary());
    EXPECT_EQ(savedLibrary()->settings.meetingSource, MeetingAudioSource::system);

    view.recordButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    settle();
    EXPECT_EQ(doubles->meetingRecorder->startedSources,
              std::vector<MeetingAudioSource>{MeetingAudioSource::system});
    EXPECT_EQ(view.recordButton()->text(), QStringLiteral("Finish recording"));
    view.cancelButton()->click();
    ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
}

TEST_F(MeetingsViewTest, DuringADictationTheRecordButtonFinishesThatDictation) {
    start();
    doubles->recorder->recordingFile = dir / "dictation.wav";
    doubles->processing.state().defaultDuration = 1h;
    MeetingsView& view = page();
    store().toggleRecording(); // a dictation, as from the shortcut
    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    settle();
    EXPECT_EQ(view.recordButton()->text(), QStringLiteral("Finish recording"));
    EXPECT_FALSE(view.cancelButton()->isHidden());

    view.recordButton()->click();
    ASSERT_TRUE(settleUntil([&] { return doubles->processing.jobs().size() == 1; }));
    EXPECT_FALSE(store().isRecording());
    EXPECT_FALSE(doubles->processing.jobs()[0].isMeeting);
    EXPECT_EQ(doubles->processing.jobs()[0].audioPath, dir / "dictation.wav");
    EXPECT_TRUE(doubles->meetingRecorder->startedSources.empty()) << "no meeting was started";
    view.cancelButton()->click();
    ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
}

TEST_F(MeetingsViewTest, LiveTranslationThatIsNotPreparedRefusesTheMeetingAndTheButtonStaysIdle) {
    start();
    store().updateLibrary([](LibraryState& library) {
        library.settings.meetingLiveTranslation = true;
        library.settings.meetingTranslationTo = "es";
    });
    doubles->meetingTranslation->prepared = true; // prepared, but for English to German
    doubles->meetingRecorder->recordingFile = dir / "meeting.m4a";
    MeetingsView& view = page();
    view.recordButton()->click();
    settle();
    EXPECT_EQ(store().error(),
              std::optional<std::string>("Choose From and To in Meetings, then click Prepare "
                                         "languages before recording with live translation."));
    EXPECT_FALSE(store().busy());
    EXPECT_EQ(view.recordButton()->text(), QStringLiteral("Record meeting"));
    EXPECT_TRUE(view.recordButton()->isEnabled());
    EXPECT_TRUE(view.cancelButton()->isHidden());
    EXPECT_TRUE(doubles->meetingRecorder->startedSources.empty());
}

TEST_F(MeetingsViewTest, AMeetingFolderThatIsGoneShowsTheStoresWarning) {
    start();
    const auto chosen = dir / "Meetings here";
    std::filesystem::create_directories(chosen);
    doubles->fileChooser->answerOpen(chosen);
    MeetingsView& view = page();
    view.chooseFolderButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().recordingStorage().state().meetingDirectory.has_value(); }));
    settle();
    EXPECT_TRUE(view.storageWarning()->isHidden());

    std::filesystem::remove_all(chosen);
    const auto destination = store().recordingStorage().destination(true, "m4a");
    ASSERT_TRUE(store().recordingStorage().warning().has_value());
    EXPECT_EQ(destination.parent_path(), store().recordingStorage().defaultDirectory());
    store().objectWillChange();
    settle();
    EXPECT_FALSE(view.storageWarning()->isHidden());
    EXPECT_EQ(view.storageWarning()->text().toStdString(), *store().recordingStorage().warning());
    EXPECT_EQ(view.storageWarning()->palette().color(QPalette::WindowText), warningOrange());
}

TEST_F(MeetingsViewTest, PickersAndRetentionSaveAtOnce) {
    start();
    MeetingsView& view = page();
    view.templatePicker()->setCurrentIndex(2);
    Q_EMIT view.templatePicker()->activated(2);
    settle();
    ASSERT_TRUE(savedLibrary());
    EXPECT_EQ(savedLibrary()->settings.meetingTemplate, "interview");

    view.retentionToggle()->click();
    settle();
    EXPECT_TRUE(savedLibrary()->settings.retainAudio);
    EXPECT_TRUE(view.retentionOffNote()->isHidden());
    view.retentionToggle()->click();
    settle();
    EXPECT_FALSE(savedLibrary()->settings.retainAudio);
    EXPECT_FALSE(view.retentionOffNote()->isHidden());

    // An unknown stored template selects nothing and is not rewritten.
    store().updateLibrary([](LibraryState& library) { library.settings.meetingTemplate = "retro"; });
    settle();
    EXPECT_EQ(view.templatePicker()->currentIndex(), -1);
    EXPECT_EQ(store().library().settings.meetingTemplate, "retro");

    breakSaving();
    view.retentionToggle()->click();
    finishSaves();
    EXPECT_EQ(store().error(), std::optional<std::string>(kSaveFailure));
    EXPECT_TRUE(store().library().settings.retainAudio) << "the change stays in memory";
    restoreSaving();
}

TEST_F(MeetingsViewTest, TheFolderButtonsChooseShowAndResetTheMeetingFolder) {
    start();
    MeetingsView& view = page();
    view.showFolderButton()->click();
    ASSERT_EQ(browsedURLs.size(), 1u);
    EXPECT_EQ(browsedURLs[0], store().recordingStorage().defaultDirectory().string());

    const auto chosen = dir / "Meetings here";
    std::filesystem::create_directories(chosen);
    doubles->fileChooser->answerOpen(chosen);
    view.chooseFolderButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().recordingStorage().state().meetingDirectory.has_value(); }));
    settle();
    EXPECT_EQ(view.folderPath()->text().toStdString(), store().meetingRecordingsPath());
    EXPECT_TRUE(view.defaultFolderButton()->isEnabled());
    view.showFolderButton()->click();
    ASSERT_EQ(browsedURLs.size(), 2u);
    EXPECT_EQ(browsedURLs[1], chosen.string());

    view.defaultFolderButton()->click();
    settle();
    EXPECT_FALSE(store().recordingStorage().state().meetingDirectory.has_value());
    EXPECT_FALSE(view.defaultFolderButton()->isEnabled());
}

} // namespace
} // namespace vellorquin::ui

namespace vellorquin::ui {
namespace {

class MeetingTranslationControlsTest : public PageTest {
protected:
    MeetingsView& page() { return show<MeetingsView>(SidebarPage::meetings); }
    LiveMeetingTranslation& service() { return store().meetingTranslation(); }
    void chooseEngine(MeetingTranslationControls& controls, LiveMeetingTranslation::Engine engine) {
        const int index = controls.enginePicker()->findData(static_cast<int>(engine));
        controls.enginePicker()->setCurrentIndex(index);
        Q_EMIT controls.enginePicker()->activated(index);
        settle();
    }
};

TEST_F(MeetingTranslationControlsTest, TheToggleShowsTheControlsAndTheProvisionalPanel) {
    start();
    MeetingsView& view = page();
    MeetingTranslationControls& controls = *view.translationControls();
    EXPECT_FALSE(controls.toggle()->isChecked());
    EXPECT_FALSE(controls.enginePicker()->isVisibleTo(&controls));
    EXPECT_TRUE(view.translationFrame()->isHidden());

    controls.toggle()->click();
    settle();
    ASSERT_TRUE(savedLibrary());
    EXPECT_TRUE(savedLibrary()->settings.meetingLiveTranslation);
    EXPECT_TRUE(controls.enginePicker()->isVisibleTo(&controls));
    EXPECT_FALSE(view.translationFrame()->isHidden()) << "shown while nothing records";
    EXPECT_TRUE(view.captions()->isHidden());
    EXPECT_EQ(view.translationPanel()->translated()->text(),
              QStringLiteral("Translated captions will appear here while you speak."));
    EXPECT_TRUE(view.translationPanel()->original()->isHidden());
    EXPECT_EQ(controls.status()->text(), QStringLiteral("Choose From and To, then prepare the languages."));
    // The saved languages show even though no on-device language is installed here.
    EXPECT_EQ(controls.fromPicker()->currentData().toString(), QStringLiteral("en"));
    EXPECT_EQ(controls.fromPicker()->currentText(), QStringLiteral("English"));
    EXPECT_EQ(controls.toPicker()->currentText(), QStringLiteral("German"));

    chooseEngine(controls, LiveMeetingTranslation::Engine::apple);
    EXPECT_TRUE(controls.explanation()->text().startsWith(QStringLiteral("On-device translation")));
    chooseEngine(controls, LiveMeetingTranslation::Engine::languageModel);
    EXPECT_TRUE(
        controls.explanation()->text().startsWith(QStringLiteral("Uses the saved default text provider")));

    controls.toggle()->click();
    settle();
    EXPECT_FALSE(savedLibrary()->settings.meetingLiveTranslation);
    EXPECT_TRUE(view.translationFrame()->isHidden());
}

TEST_F(MeetingTranslationControlsTest, PreparingTheLanguageModelReportsThroughTheStore) {
    start();
    store().updateLibrary([](LibraryState& library) {
        library.settings.meetingLiveTranslation = true;
        library.settings.rewriteEndpoint = "not a url";
        library.settings.rewriteModel = "llama3";
    });
    MeetingsView& view = page();
    MeetingTranslationControls& controls = *view.translationControls();
    chooseEngine(controls, LiveMeetingTranslation::Engine::languageModel);

    controls.prepareButton()->click();
    settle();
    EXPECT_EQ(store().error(), std::optional<std::string>("Configure a valid text provider endpoint."));

    store().updateLibrary([](LibraryState& library) {
        library.settings.rewriteEndpoint = "http://localhost:11434/v1/chat/completions";
        library.settings.meetingTranslationTo = "en";
    });
    controls.prepareButton()->click();
    settle();
    EXPECT_EQ(store().error(),
              std::optional<std::string>(
                  "Choose different languages and configure a text model in Configuration."));
    EXPECT_EQ(controls.status()->text(), QStringLiteral("Choose From and To, then prepare the languages."));

    store().updateLibrary([](LibraryState& library) { library.settings.meetingTranslationTo = "es"; });
    controls.prepareButton()->click(); // no key stored: prepared with an empty one
    settle();
    EXPECT_EQ(controls.status()->text(),
              QStringLiteral("Translation configured. The model is contacted only when the meeting starts."));

    // A new language discards the preparation.
    const int index = controls.toPicker()->findData(QStringLiteral("es"));
    Q_EMIT controls.toPicker()->activated(index);
    settle();
    EXPECT_EQ(controls.status()->text(), QStringLiteral("Choose From and To, then prepare the languages."));
    EXPECT_EQ(savedLibrary()->settings.meetingTranslationTo, "es");

    // An endpoint that is not an address refuses the preparation before it resets the controller.
    controls.prepareButton()->click();
    settle();
    store().updateLibrary([](LibraryState& library) { library.settings.rewriteEndpoint = "not a url"; });
    store().setError(std::nullopt);
    controls.prepareButton()->click();
    settle();
    EXPECT_EQ(store().error(), std::optional<std::string>("Configure a valid text provider endpoint."));
    EXPECT_EQ(controls.status()->text(),
              QStringLiteral("Translation configured. The model is contacted only when the meeting starts."));

    // Switching live translation off discards the preparation.
    controls.toggle()->click();
    settle();
    EXPECT_FALSE(savedLibrary()->settings.meetingLiveTranslation);
    EXPECT_EQ(service().status(), "Choose From and To, then prepare the languages.");
}

TEST_F(MeetingTranslationControlsTest, EverythingIsDisabledWhileRecording) {
    start();
    store().updateLibrary([](LibraryState& library) { library.settings.meetingLiveTranslation = true; });
    MeetingsView& view = page();
    store().setIsRecording(true);
    settle();
    EXPECT_FALSE(view.translationControls()->isEnabled());
    EXPECT_FALSE(view.translationFrame()->isHidden());
    store().setIsRecording(false);
    settle();
    EXPECT_TRUE(view.translationControls()->isEnabled());
}

} // namespace
} // namespace vellorquin::ui
