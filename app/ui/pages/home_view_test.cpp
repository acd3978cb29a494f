#include "app/core/app_store.h"
#include "app/ui/pages/home_view.h"
#include "app/ui/pages/statistics_view.h"
#include "app/ui/shell/dictation_speed_picker.h"
#include "app/ui/shell/history_formats.h"
#include "app/ui/shell/history_list.h"
#include "app/ui/shell/history_model.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/provisional_captions_view.h"
#include "app/ui/shell/transcript_card.h"
#include "app/ui/shell/ui_style.h"
#include "platform/json.h"
#include "testing/local_http_server.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QToolButton>

namespace vellorquin::ui {
namespace {

using namespace std::chrono_literals;

Transcript dictation(std::string text, std::string raw = "", std::string title = "") {
    Transcript entry;
    entry.date = platform::Date::now();
    entry.raw = raw.empty() ? text : std::move(raw);
    entry.title = title.empty() ? text.substr(0, 64) : std::move(title);
    entry.text = std::move(text);
    entry.mode = "Dictation";
    return entry;
}

std::vector<std::string> texts(const std::vector<Transcript>& entries) {
    std::vector<std::string> result;
    for (const Transcript& entry : entries)
        result.push_back(entry.text);
    return result;
}

TEST(HomeHistoryFilter, KeepsDictationsWhoseTextRawOrTitleContainTheSearch) {
    Transcript meeting = dictation("Quarterly report review");
    meeting.isMeeting = true;
    const TranscriptHistory history = {
        dictation("Send the quarterly report to Dana."),
        meeting,
        dictation("Café at noon with the design team."),
        dictation("Lunch booked", "lunch booked at the bistro"),
        dictation("Call the bank", "", "Finance follow-up"),
        dictation("Two  spaces here"),
    };
    struct Case {
        const char* search;
        std::vector<std::string> shown;
    } cases[] = {
        {"",
         {"Send the quarterly report to Dana.", "Café at noon with the design team.", "Lunch booked",
          "Call the bank", "Two  spaces here"}},
        {"QUARTERLY",
         {"Send the quarterly report to Dana."}}, // letter case is ignored; the meeting is not listed
        {"café", {"Café at noon with the design team."}},
        {"cafe", {}},                                             // accents count
        {"Cafe\xCC\x81", {"Café at noon with the design team."}}, // one accented letter, spelled decomposed
        {"bistro", {"Lunch booked"}},                             // found in the raw text only
        {"finance", {"Call the bank"}},                           // found in the title only
        {"  ", {"Two  spaces here"}},                             // used as typed, not trimmed
        {"dana ", {}},
        {"nothing like this", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(HomeView::visibleEntries(history, QString::fromUtf8(c.search))), c.shown) << c.search;
}

class HomeViewTest : public PageTest {
protected:
    HomeView& home() { return show<HomeView>(SidebarPage::home); }
    // The window shown and active over a history of 200 dictations ("Dictation number 0." the newest).
    MainWindow& shownWithALongHistory() {
        start();
        std::vector<Transcript> entries;
        for (int i = 0; i < 200; ++i)
            entries.push_back(dictation("Dictation number " + std::to_string(i) + "."));
        store().updateLibrary([&](LibraryState& library) { library.history = entries; });
        MainWindow& window = application->window();
        application->showWindow();
        window.activateWindow();
        EXPECT_TRUE(settleUntil([&] { return QApplication::activeWindow() == &window; }));
        return window;
    }
    std::vector<std::string> shownEntries(HomeView& view) {
        std::vector<std::string> shown;
        for (int row = 0; row < view.shownHistory().rowCount(); ++row)
            shown.push_back(view.shownHistory().entry(row).text);
        return shown;
    }
};

TEST_F(HomeViewTest, IsTheFirstPageAndStartsQuiet) {
    start();
    EXPECT_EQ(application->window().shownPage(), SidebarPage::home);
    HomeView& view = home();
    EXPECT_EQ(view.heading()->text(), QStringLiteral("Turn a thought into words."));
    EXPECT_EQ(view.recordButton()->text(), QStringLiteral("Start recording"));
    EXPECT_TRUE(view.recordButton()->isEnabled());
    EXPECT_TRUE(view.cancelButton()->isHidden());
    EXPECT_TRUE(view.elapsedTime()->isHidden());
    EXPECT_TRUE(view.captions()->isHidden());
    EXPECT_TRUE(view.latestCard()->isHidden());
    EXPECT_TRUE(view.shortcutWarning()->isHidden());
    EXPECT_FALSE(view.emptyHistory()->isHidden());
    EXPECT_EQ(view.shownHistory().rowCount(), 0);
    EXPECT_EQ(view.statistics()->periodPicker()->currentData().toInt(), 30);
    EXPECT_EQ(view.searchField()->placeholderText(), QStringLiteral("Search transcripts"));
    EXPECT_EQ(view.searchField()->width(), 240);
}

TEST_F(HomeViewTest, RecordsThroughTheCaptureFromStartToProcessing) {
    start();
    store().updateLibrary([](LibraryState& library) {
        library.settings.liveCaptions = true;
        library.settings.liveCaptionEngine = "apple";
    });
    doubles->recorder->recordingFile = dir / "dictation.wav";
    doubles->recorder->startDelay = 400ms;
    doubles->processing.state().defaultDuration = 1h;
    HomeView& view = home();

    view.recordButton()->click();
    settle();
    ASSERT_TRUE(store().isStarting());
    EXPECT_EQ(view.recordButton()->text(), QStringLiteral("Preparing…"));
    EXPECT_FALSE(view.recordButton()->isEnabled());
    EXPECT_FALSE(view.cancelButton()->isHidden()) << "starting counts as busy";
    EXPECT_TRUE(view.elapsedTime()->isHidden());
    EXPECT_FALSE(view.modePicker()->isEnabled());
    EXPECT_FALSE(view.importButton()->isEnabled());

    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    settle();
    EXPECT_EQ(view.heading()->text(), QStringLiteral("Listening to you…"));
    EXPECT_EQ(view.recordButton()->text(), QStringLiteral("Stop recording"));
    EXPECT_TRUE(view.recordButton()->isEnabled());
    EXPECT_FALSE(view.elapsedTime()->isHidden());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d+:\\d\\d$")).match(view.elapsedTime()->text()).hasMatch())
        << view.elapsedTime()->text().toStdString();
    EXPECT_FALSE(view.captions()->isHidden());
    EXPECT_EQ(view.captions()->caption()->text(), QStringLiteral("Waiting for speech…"));
    EXPECT_EQ(application->window().statusText()->text(), QStringLiteral("Listening…"));

    ASSERT_TRUE(doubles->streamingSpeech->onUpdate);
    doubles->streamingSpeech->onUpdate("send the quarterly report");
    settle();
    EXPECT_EQ(view.captions()->caption()->text(), QStringLiteral("send the quarterly report"));

    view.recordButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().isProcessing(); }));
    settle();
    EXPECT_EQ(view.recordButton()->text(), QStringLiteral("Start recording"));
    EXPECT_FALSE(view.recordButton()->isEnabled());
    EXPECT_FALSE(view.cancelButton()->isHidden());
    EXPECT_TRUE(view.elapsedTime()->isHidden());
    EXPECT_TRUE(view.captions()->isHidden());
    EXPECT_EQ(application->window().statusText()->text(), QStringLiteral("Transcribing…"));
    ASSERT_TRUE(settleUntil([&] { return doubles->processing.jobs().size() == 1; }));
    EXPECT_EQ(doubles->processing.jobs()[0].audioPath, dir / "dictation.wav");
    EXPECT_EQ(doubles->processing.jobs()[0].mode, store().selectedMode());

    view.cancelButton()->click();
    ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
    settle();
    EXPECT_EQ(view.recordButton()->text(), QStringLiteral("Start recording"));
    EXPECT_TRUE(view.recordButton()->isEnabled());
    EXPECT_TRUE(view.cancelButton()->isHidden());
    EXPECT_EQ(application->window().statusText()->text(), QStringLiteral("Cancelled"));
}

TEST_F(HomeViewTest, TheRecordingControlsFollowTheCaptureState) {
    struct Case {
        const char* name;
        bool starting, recording, processing, liveCaptions, fast;
        const char* button;
        bool buttonEnabled, cancel, elapsed, captions;
    } cases[] = {
        {"idle", false, false, false, true, true, "Start recording", true, false, false, false},
        {"starting", true, false, false, true, false, "Preparing…", false, true, false, false},
        {"recording with captions", false, true, false, true, false, "Stop recording", true, true, true,
         true},
        {"recording fast dictation", false, true, false, false, true, "Stop recording", true, true, true,
         true},
        {"recording without live text", false, true, false, false, false, "Stop recording", true, true, true,
         false},
        {"finishing a stop", true, false, false, true, false, "Preparing…", false, true, false, false},
        {"processing", false, false, true, true, true, "Start recording", false, true, false, false},
    };
    start();
    HomeView& view = home();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().setIsStarting(c.starting);
        store().setIsRecording(c.recording);
        store().setIsProcessing(c.processing);
        store().setFastDictationActive(c.fast);
        store().setRecordingSeconds(3725);
        store().updateLibrary([&](LibraryState& library) { library.settings.liveCaptions = c.liveCaptions; });
        settle();
        EXPECT_EQ(view.recordButton()->text().toStdString(), c.button);
        EXPECT_EQ(view.recordButton()->isEnabled(), c.buttonEnabled);
        EXPECT_EQ(!view.cancelButton()->isHidden(), c.cancel);
        EXPECT_EQ(!view.elapsedTime()->isHidden(), c.elapsed);
        EXPECT_EQ(view.elapsedTime()->text(), QStringLiteral("62:05"));
        EXPECT_EQ(!view.captions()->isHidden(), c.captions);
        EXPECT_EQ(view.modePicker()->isEnabled(), !c.cancel);
        EXPECT_EQ(view.importButton()->isEnabled(), !c.cancel);
    }
    store().setIsProcessing(false);
    store().setIsRecording(false);
    store().setIsStarting(false);
}

TEST_F(HomeViewTest, TheModePickerListsTheModesAndSavesTheChoice) {
    start();
    HomeView& view = home();
    const std::vector<DictationMode>& modes = store().library().modes;
    ASSERT_GE(modes.size(), 2u);
    ASSERT_EQ(view.modePicker()->count(), static_cast<int>(modes.size()));
    for (std::size_t i = 0; i < modes.size(); ++i)
        EXPECT_EQ(view.modePicker()->itemText(static_cast<int>(i)).toStdString(), modes[i].name);
    EXPECT_EQ(view.modePicker()->currentText().toStdString(), store().selectedMode().name);
    EXPECT_LE(view.modePicker()->maximumWidth(), 270);

    const DictationMode second = modes[1];
    view.modePicker()->setCurrentIndex(1);
    Q_EMIT view.modePicker()->activated(1);
    EXPECT_EQ(store().selectedMode().id, second.id);
    finishSaves();
    EXPECT_EQ(store().status(), "Mode selected");
    ASSERT_TRUE(savedLibrary().has_value());
    EXPECT_EQ(savedLibrary()->selectedModeID, second.id);

    // A mode that exists only in memory is refused, and the picker shows the selected mode again.
    DictationMode unsaved = second;
    unsaved.id = platform::Uuid::random();
    unsaved.name = "Unsaved";
    store().updateLibrary([&](LibraryState& library) { library.modes.push_back(unsaved); });
    settle();
    const int last = view.modePicker()->count() - 1;
    EXPECT_EQ(view.modePicker()->itemText(last), QStringLiteral("Unsaved"));
    view.modePicker()->setCurrentIndex(last);
    Q_EMIT view.modePicker()->activated(last);
    EXPECT_EQ(store().error(), "Save this mode before selecting it.");
    EXPECT_EQ(view.modePicker()->currentText().toStdString(), second.name);
}

TEST_F(HomeViewTest, TheLatestTranscriptIsShownAndCopiedAsDisplayed) {
    start();
    HomeView& view = home();
    EXPECT_TRUE(view.latestCard()->isHidden());
    store().setLatestText("Send the quarterly report to Dana tomorrow.");
    settle();
    EXPECT_FALSE(view.latestCard()->isHidden());
    EXPECT_EQ(view.latestText()->text(), QStringLiteral("Send the quarterly report to Dana tomorrow."));
    view.copyLatestButton()->click();
    EXPECT_EQ(copied, std::vector<std::string>{"Send the quarterly report to Dana tomorrow."});
}

TEST_F(HomeViewTest, ShortcutsAreNamedAndAFailedRegistrationIsShownInOrange) {
    start();
    HomeView& view = home();
    const AppSettings& settings = store().library().settings;
    EXPECT_EQ(view.shortcutLine()->text().toStdString(),
              settings.toggleShortcut.displayName() + " to toggle  ·  " +
                  settings.holdShortcut.displayName() + " to hold");
    EXPECT_TRUE(view.shortcutWarning()->isHidden());

    doubles->desktop->shortcutError =
        "A shortcut is unavailable or used by another app. Choose another combination.";
    store().setStatus("Settings saved"); // the page reads the desktop when the store announces a change
    settle();
    EXPECT_FALSE(view.shortcutWarning()->isHidden());
    EXPECT_EQ(
        view.shortcutWarningText()->text(),
        QStringLiteral("A shortcut is unavailable or used by another app. Choose another combination."));
    EXPECT_EQ(view.shortcutWarningText()->palette().color(QPalette::WindowText), warningOrange());
}

// The advice to turn on assistive technologies is given only while the desktop says they are off, never
// before it has said, and follows each change the desktop announces without any action. Home, shown for a
// while and shown again, never runs the permission probe, whose every reading talks to the sound server, the
// display and the session bus.
TEST_F(HomeViewTest, TheAccessibilityAdviceFollowsTheSwitchOfAssistiveTechnologiesWithoutTheProbe) {
    assistiveTechnologies->turn(std::nullopt);
    start();
    application->showWindow();
    settle();
    const auto shown = [&] { return !home().accessibilityRow()->isHidden(); };
    EXPECT_FALSE(shown()) << "advice given before the desktop said";
    assistiveTechnologies->turn(false);
    EXPECT_TRUE(shown());
    assistiveTechnologies->turn(true);
    EXPECT_FALSE(shown());
    assistiveTechnologies->turn(false);
    EXPECT_TRUE(shown());

    settleUntil([] { return false; }, 1500);
    store().setPage(SidebarPage::errors);
    settle();
    store().setPage(SidebarPage::home);
    settle();
    EXPECT_TRUE(shown());
    settleUntil([] { return false; }, 1500);
    EXPECT_EQ(permissions->reads, 0);
}

// Without a settings program that covers them the button that would open nothing is not offered; the advice
// stays, in this desktop's words.
TEST_F(HomeViewTest, TheAccessibilityButtonIsOfferedOnlyWhenTheDesktopCanOpenTheSettings) {
    start();
    application->showWindow();
    setupDestination->unopenable = {QStringLiteral("Accessibility")};
    store().setPage(SidebarPage::errors);
    settle();
    HomeView& view = home();
    ASSERT_TRUE(settleUntil([&] { return !view.accessibilityRow()->isHidden(); }));
    EXPECT_TRUE(view.accessibilityButton()->isHidden());
    const QStringList texts = [&] {
        QStringList shown;
        for (QLabel* label : view.accessibilityRow()->findChildren<QLabel*>())
            shown.append(label->text());
        return shown;
    }();
    EXPECT_EQ(texts,
              QStringList{QStringLiteral("Turn on assistive technologies in your desktop's accessibility "
                                         "settings. Then place your cursor in another app and use the "
                                         "recording shortcut.")});
}

// A session without an X display (Wayland without XWayland): the warning says what needs an X11 session,
// saving the settings is no failure, and recording from the window and importing work.
TEST_F(HomeViewTest, WithoutX11TheWarningSaysWhatNeedsItAndTheWindowStillRecordsAndImports) {
    x11Session = false;
    start();
    HomeView& view = home();
    // No global shortcut or paste can work here: neither is advertised.
    EXPECT_TRUE(view.shortcutLine()->isHidden());
    EXPECT_TRUE(view.accessibilityRow()->isHidden());
    EXPECT_FALSE(view.shortcutWarning()->isHidden());
    EXPECT_EQ(
        view.shortcutWarningText()->text().toStdString(),
        "Global shortcuts and pasting into other apps need an X11 session. In this session, record from "
        "the Lumaret window and copy transcripts from History.");

    store().applySettings();
    ASSERT_TRUE(settleSaves());
    EXPECT_EQ(store().status(), "Settings saved");
    EXPECT_EQ(store().error(), std::nullopt);
    EXPECT_FALSE(view.shortcutWarning()->isHidden());

    // Each click waits until the window shows the button it means: a disabled button takes no click.
    doubles->recorder->recordingFile = dir / "dictation.wav";
    view.recordButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().isRecording() && view.recordButton()->isEnabled(); }));
    view.recordButton()->click();
    ASSERT_TRUE(settleUntil([&] { return doubles->processing.jobs().size() == 1; }));
    EXPECT_EQ(doubles->processing.jobs()[0].audioPath, dir / "dictation.wav");
    ASSERT_TRUE(settleUntil([&] { return !store().busy() && view.importButton()->isEnabled(); }));

    const auto file = dir / "Interview.m4a";
    testing_support::writeFile(file, "audio");
    doubles->fileChooser->answerOpen(file);
    view.importButton()->click();
    ASSERT_TRUE(settleUntil([&] { return doubles->processing.jobs().size() == 2; }));
    EXPECT_EQ(doubles->processing.jobs()[1].audioPath, file);
}

TEST_F(HomeViewTest, AccessibilityAndImportAreOneClickAway) {
    start();
    application->showWindow();
    HomeView& view = home();
    ASSERT_TRUE(settleUntil([&] { return !view.accessibilityRow()->isHidden(); }));
    EXPECT_FALSE(view.shortcutLine()->isHidden());
    EXPECT_FALSE(view.accessibilityButton()->isHidden());
    view.accessibilityButton()->click();
    EXPECT_EQ(setupDestination->opened, QStringList{QStringLiteral("Accessibility")});

    const auto file = dir / "Interview.m4a";
    testing_support::writeFile(file, "audio");
    doubles->fileChooser->answerOpen(file);
    view.importButton()->click();
    ASSERT_EQ(doubles->fileChooser->openRequests().size(), 1u);
    EXPECT_EQ(doubles->fileChooser->openRequests()[0].allowedTypes,
              (std::vector<platform::FileType>{platform::FileType::audio, platform::FileType::movie}));
    ASSERT_TRUE(settleUntil([&] { return doubles->processing.jobs().size() == 1; }));
    EXPECT_EQ(doubles->processing.jobs()[0].audioPath, file);
    EXPECT_FALSE(doubles->processing.jobs()[0].isMeeting);
}

TEST_F(HomeViewTest, TheHistoryListsDictationsAndTheSearchFiltersThem) {
    start();
    HomeView& view = home();
    Transcript meeting = dictation("Roadmap review notes");
    meeting.isMeeting = true;
    store().updateLibrary([&](LibraryState& library) { library.history = {meeting}; });
    settle();
    EXPECT_FALSE(view.emptyHistory()->isHidden()) << "meetings belong to the Meetings page";
    EXPECT_EQ(view.shownHistory().rowCount(), 0);

    store().updateLibrary([&](LibraryState& library) {
        library.history = {dictation("Send the report to Dana."), meeting,
                           dictation("Book the café for Friday.")};
    });
    settle();
    EXPECT_TRUE(view.emptyHistory()->isHidden());
    EXPECT_EQ(shownEntries(view),
              (std::vector<std::string>{"Send the report to Dana.", "Book the café for Friday."}));

    // A card keeps its own state while the list changes around it.
    TranscriptCard* first = view.cardAt(0);
    ASSERT_NE(first, nullptr);
    first->expandButton()->click();
    store().updateLibrary([&](LibraryState& library) {
        library.history.insert(library.history.begin(), dictation("Call the bank."));
    });
    settle();
    ASSERT_EQ(view.shownHistory().rowCount(), 3);
    EXPECT_EQ(view.cardAt(1), first);
    EXPECT_EQ(first->entry().text, "Send the report to Dana.");
    EXPECT_TRUE(first->expanded());

    view.searchField()->setText(QStringLiteral("CAFÉ"));
    EXPECT_EQ(shownEntries(view), std::vector<std::string>{"Book the café for Friday."});
    view.searchField()->setText(QStringLiteral("no such words"));
    EXPECT_EQ(view.shownHistory().rowCount(), 0);
    EXPECT_FALSE(view.emptyHistory()->isHidden()) << "no match shows the same quiet card";
    view.searchField()->clear();
    EXPECT_EQ(view.shownHistory().rowCount(), 3);
}

TEST_F(HomeViewTest, AnEditSavedFromACardIsShownInTheList) {
    start();
    store().updateLibrary(
        [](LibraryState& library) { library.history = {dictation("send the report to dana")}; });
    saveNow();
    HomeView& view = home();
    ASSERT_EQ(view.shownHistory().rowCount(), 1);
    TranscriptCard* card = view.cardAt(0);
    card->editAction()->trigger();
    TranscriptEditor* editor = card->editor();
    ASSERT_NE(editor, nullptr);
    editor->editor()->setPlainText(QStringLiteral("Send the report to Dana."));
    editor->saveButton()->click();
    finishSaves();
    settle();
    EXPECT_EQ(card->editor(), nullptr) << "the sheet closed";
    EXPECT_EQ(view.cardAt(0), card);
    EXPECT_EQ(card->bodyText()->text(), QStringLiteral("Send the report to Dana."));
    EXPECT_EQ(card->titleText()->text(), QStringLiteral("Send the report to Dana."));
    EXPECT_EQ(view.latestText()->text(), QStringLiteral("Send the report to Dana."));
}

TEST_F(HomeViewTest, ApplyingTheSelectedModeRewritesTheEntryThroughTheLanguageModel) {
    testing_support::NoProxyEnvironment noProxy;
    testing_support::LocalHttpServer server;
    std::atomic<int> requests = 0;
    server.routes().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        const platform::Json reply = {
            {"choices",
             platform::Json::array({{{"finish_reason", "stop"},
                                     {"message", {{"content", "Hi Dana,\n\nthe report follows."}}}}})}};
        response.set_content(reply.dump(), "application/json");
    });
    const auto serving = server.start();

    start();
    platform::Uuid email;
    for (const DictationMode& mode : store().library().modes)
        if (mode.name == "Email")
            email = mode.id;
    store().updateLibrary([&](LibraryState& library) {
        library.settings.rewriteEndpoint = server.url("/v1/chat/completions");
        library.settings.rewriteModel = "llama3";
        library.history = {dictation("send the report to dana")};
    });
    saveNow();
    ASSERT_TRUE(store().chooseMode(email));
    HomeView& view = home();
    ASSERT_EQ(view.shownHistory().rowCount(), 1);
    view.cardAt(0)->applyModeAction()->trigger();
    EXPECT_EQ(store().status(), "Formatting saved transcript…");
    ASSERT_TRUE(settleUntil([&] { return store().status() == "Transcript updated"; })) << store().status();
    settle();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(view.cardAt(0)->bodyText()->text(), QStringLiteral("Hi Dana,\n\nthe report follows."));
    EXPECT_TRUE(view.cardAt(0)->metaText()->text().endsWith(QStringLiteral("  ·  Email")));
    EXPECT_EQ(savedLibrary()->history.at(0).text, "Hi Dana,\n\nthe report follows.");
}

// The page and its history scroll under one scroll bar, the list's, at the usual size and the smallest: the
// window's page area has nothing left to scroll beside it (it showed a second bar). What Tab reaches comes
// into sight in it: the search field above the rows, then the first row in sight, whose card takes the focus.
TEST_F(HomeViewTest, ThePageAndItsHistoryScrollUnderOneScrollBar) {
    MainWindow& window = shownWithALongHistory();
    HomeView& view = home();
    HistoryList& list = *view.historyList();
    QAbstractScrollArea* pageArea = nullptr;
    for (QWidget* above = view.parentWidget(); above && !pageArea; above = above->parentWidget())
        pageArea = qobject_cast<QAbstractScrollArea*>(above);
    ASSERT_NE(pageArea, nullptr);
    for (const QSize size : {QSize(1120, 760), window.minimumSize()}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        settle();
        EXPECT_EQ(pageArea->verticalScrollBar()->maximum(), 0) << "the page area scrolls nothing";
        const QScrollBar& bar = *list.verticalScrollBar();
        ASSERT_TRUE(bar.isVisible());
        list.verticalScrollBar()->setValue(bar.maximum());
        settle();
        const QRect last = list.rowRect(199);
        EXPECT_GE(last.top(), 0);
        EXPECT_LE(last.bottom(), list.viewport()->height()) << "the last row is reached";
        EXPECT_LT(view.searchField()->mapTo(list.viewport(), QPoint(0, view.searchField()->height())).y(), 0)
            << "the header scrolled away with the rows above";
        const QRect inWindow(bar.mapTo(&window, QPoint(0, 0)), bar.size());
        EXPECT_TRUE(window.rect().contains(inWindow)) << inWindow.bottom() << " in " << window.height();
    }

    view.searchField()->setFocus(Qt::TabFocusReason);
    settle();
    const int fieldTop = view.searchField()->mapTo(list.viewport(), QPoint(0, 0)).y();
    EXPECT_GE(fieldTop, 0) << "Tab brings the search field into sight";
    EXPECT_LE(fieldTop + view.searchField()->height(), list.viewport()->height());
    pressKey(Qt::Key_Tab);
    settle();
    auto* card = dynamic_cast<TranscriptCard*>(QApplication::focusWidget());
    ASSERT_NE(card, nullptr) << "Tab goes on to the first row in sight";
    EXPECT_EQ(card->entry().text, "Dictation number 0.");
}

// The keys that go up bring the top of the page back into sight: reaching the first row shows as much of the
// header above it as leaves the row whole in sight, and Up, Page Up or Home pressed on the first row scroll
// the page to its top (they left it scrolled to the first row, with no key that showed the top of Home).
TEST_F(HomeViewTest, TheKeysThatGoUpFromTheFirstRowShowTheTopOfThePage) {
    MainWindow& window = shownWithALongHistory();
    HistoryList& list = *home().historyList();
    const QScrollBar& bar = *list.verticalScrollBar();
    const auto press = [this](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, modifiers);
            QSpontaneKeyEvent::setSpontaneous(&event);
            QApplication::instance()->notify(QApplication::focusWidget(), &event);
        }
        settle();
    };
    const auto focusedEntry = [] {
        const auto* card = dynamic_cast<const TranscriptCard*>(QApplication::focusWidget());
        return card ? card->entry().text : std::string("no card");
    };
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {{"Up", Qt::Key_Up, Qt::NoModifier},
                 {"Page Up", Qt::Key_PageUp, Qt::NoModifier},
                 {"Home", Qt::Key_Home, Qt::NoModifier},
                 {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier}};
    for (const QSize size : {QSize(1120, 760), window.minimumSize()}) {
        window.resize(size);
        settle();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.height()));
            list.setFocus(Qt::TabFocusReason);
            settle();
            press(Qt::Key_End);
            ASSERT_EQ(focusedEntry(), "Dictation number 199.");
            press(Qt::Key_Home);
            ASSERT_EQ(focusedEntry(), "Dictation number 0.");
            const QRect first = list.rowRect(0);
            EXPECT_GE(first.top(), 0);
            EXPECT_LE(first.bottom(), list.viewport()->height()) << "the first row is whole in sight";
            EXPECT_TRUE(bar.value() == 0 || first.bottom() >= list.viewport()->height() - 1)
                << "with as much of the header as leaves it so";

            press(c.key, c.modifiers);
            EXPECT_EQ(bar.value(), 0) << "the top of the page is in sight";
            EXPECT_EQ(focusedEntry(), "Dictation number 0.") << "the first row keeps the keyboard";
        }
    }
}

} // namespace
} // namespace vellorquin::ui
