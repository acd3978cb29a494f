#include "app/ui/pages/error_log_view.h"
#include "app/ui/pages/help_tutorial_view.h"
#include "app/ui/pages/home_view.h"
#include "app/ui/pages/meetings_view.h"
#include "app/ui/shell/accessibility_reader_test_support.h"
#include "app/ui/shell/main_view_labels.h"
#include "app/ui/shell/main_window.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/quit_controller.h"
#include "app/ui/shell/shell_test_fixture.h"
#include "app/ui/shell/sidebar.h"
#include "app/ui/shell/ui_style.h"
#include "platform/enum_names.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QWindow>
#include <map>

namespace vellorquin::ui {
namespace {

class MainWindowTest : public ShellTest {
protected:
    MainWindow& window() { return application->window(); }
};

TEST_F(MainWindowTest, TheSidebarListsTheAvailablePagesInSidebarOrderAndRoutesClicks) {
    start();
    const std::vector<SidebarPage>& pages = window().sidebar().pages();
    ASSERT_FALSE(pages.empty());
    EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
    EXPECT_NE(std::find(pages.begin(), pages.end(), SidebarPage::help), pages.end());
    EXPECT_NE(std::find(pages.begin(), pages.end(), SidebarPage::errors), pages.end());
    for (SidebarPage page : pages)
        EXPECT_EQ(window().sidebar().row(page)->accessibleName().toStdString(), platform::toString(page));

    window().sidebar().row(SidebarPage::errors)->click();
    EXPECT_EQ(store().page(), SidebarPage::errors);
    settle();
    EXPECT_EQ(window().shownPage(), SidebarPage::errors);
    EXPECT_EQ(window().pageTitle()->text(), QStringLiteral("Errors"));
    EXPECT_NE(dynamic_cast<ErrorLogView*>(window().pageWidget()), nullptr);

    // The Help menu command reads as its name, with its ampersand, and shows its page; a page set by the
    // store shows too.
    EXPECT_EQ(window().helpAction()->iconText(), QStringLiteral("Lumaret Help & Tutorial"));
    EXPECT_TRUE(QKeySequence::mnemonic(window().helpAction()->text()).isEmpty());
    window().helpAction()->trigger();
    settle();
    EXPECT_EQ(window().shownPage(), SidebarPage::help);
    EXPECT_NE(dynamic_cast<HelpTutorialView*>(window().pageWidget()), nullptr);
    EXPECT_EQ(window().pageTitle()->text(), QStringLiteral("Help & Tutorial"));
}

// Every text a page shows: labels, buttons, field hints and tool tips.
QStringList shownTexts(const QWidget& page) {
    QStringList texts;
    for (const QWidget* widget : page.findChildren<QWidget*>()) {
        texts << widget->toolTip();
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            texts << label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            texts << button->text();
        else if (const auto* field = qobject_cast<const QLineEdit*>(widget))
            texts << field->placeholderText();
    }
    return texts;
}

TEST_F(MainWindowTest, NoPageShowsTheWordsOfAnotherPlatform) {
    // Words that name what a Linux desktop does not have.
    const char* const foreign[] = {"notarized",
                                   "ad-hoc signed",
                                   "bundle ID",
                                   "Speech Recognition permission",
                                   "Screen & System Audio Recording",
                                   "Keychain",
                                   "Finder",
                                   "Accessibility permission",
                                   "Accessibility access",
                                   "menu bar",
                                   "grant only what you use",
                                   "CLI and MCP"};
    start();
    for (SidebarPage page : window().sidebar().pages()) {
        SCOPED_TRACE(platform::toString(page));
        store().setPage(page);
        settle();
        ASSERT_NE(window().pageWidget(), nullptr);
        for (const QString& text : shownTexts(*window().pageWidget()))
            for (const char* word : foreign)
                EXPECT_FALSE(text.contains(QLatin1String(word))) << text.toStdString();
    }
}

// A text that wraps gets the height its lines need at the width it is given: none is cut at its card's edge.
TEST_F(MainWindowTest, NoPageCutsAWrappedText) {
    start();
    application->showWindow();
    for (SidebarPage page : window().sidebar().pages()) {
        SCOPED_TRACE(platform::toString(page));
        store().setPage(page);
        settle();
        ASSERT_NE(window().pageWidget(), nullptr);
        for (const QLabel* label : window().pageWidget()->findChildren<QLabel*>()) {
            if (!label->isVisible() || !label->wordWrap() || label->text().isEmpty())
                continue;
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->text().toStdString() << " is " << label->width() << " wide";
        }
    }
}

// The status line beside each page's title shows all of a long status at the window's smallest width: it
// wraps onto more lines rather than run past the window's edge. Where the header has room it keeps to one
// line.
TEST_F(MainWindowTest, TheStatusLineIsNeverCutAndWrapsOnlyWhenNarrow) {
    start();
    application->showWindow();
    store().setStatus("Changes not saved: the keyring is unavailable. Unlock the keyring in your desktop's "
                      "settings, or turn transcript encryption off, and save again.");
    const QLabel& status = *window().statusText();
    // The lines of the status in the room the label has; all of them inside it and inside the window.
    const auto wholeLines = [&] {
        const QRect room = status.contentsRect();
        const QRect needed =
            status.fontMetrics().boundingRect(QRect(0, 0, room.width(), QWIDGETSIZE_MAX),
                                              status.wordWrap() ? Qt::TextWordWrap : 0, status.text());
        EXPECT_LE(needed.width(), room.width());
        EXPECT_LE(needed.height(), room.height());
        EXPECT_LE(status.mapTo(&window(), QPoint(status.width(), 0)).x(), window().width());
        return needed.height() / status.fontMetrics().lineSpacing();
    };
    window().resize(window().minimumSize());
    for (SidebarPage page : window().sidebar().pages()) {
        SCOPED_TRACE(platform::toString(page)); // each title leaves the status another width
        store().setPage(page);
        settle();
        ASSERT_EQ(window().width(), window().minimumWidth());
        EXPECT_GE(wholeLines(), 2);
    }
    window().resize(2000, window().minimumHeight());
    settle();
    EXPECT_EQ(wholeLines(), 1) << "one line where it fits";
}

// In the smallest window nothing is cut off: no page asks for more width than the page column shows (it
// scrolls only up and down), and each of its parts gets the height it needs at the width it is given; Models
// library on both routes, the cloud one with its preset buttons. The sidebar shows its name, every row and
// its footer lines whole, top to bottom, none over another.
TEST_F(MainWindowTest, NothingIsCutOffInTheSmallestWindow) {
    start();
    application->showWindow();
    window().resize(window().minimumSize());
    std::vector<std::pair<SidebarPage, std::string>> cases;
    for (SidebarPage page : window().sidebar().pages())
        cases.emplace_back(page, "local");
    cases.emplace_back(SidebarPage::models, "cloud");
    const Sidebar& sidebar = window().sidebar();
    std::vector<const QWidget*> sidebarParts = {sidebar.brandName()};
    for (SidebarPage page : sidebar.pages())
        sidebarParts.push_back(sidebar.row(page));
    sidebarParts.insert(sidebarParts.end(),
                        {sidebar.engineText(), sidebar.formattingText(), sidebar.buildText()});
    // The height a part needs to show all of itself at its width.
    const auto neededHeight = [](const QWidget& part) {
        if (part.hasHeightForWidth())
            return part.heightForWidth(part.width());
        return part.layout() ? part.layout()->minimumSize().height() : part.minimumSizeHint().height();
    };
    const auto name = [](const QWidget& part) {
        const auto* label = dynamic_cast<const QLabel*>(&part);
        return (label ? label->text() : part.accessibleName()).toStdString() + " (" +
               part.metaObject()->className() + ")";
    };
    for (const auto& [page, route] : cases) {
        SCOPED_TRACE(std::string(platform::toString(page)) + ", " + route);
        store().updateLibrary([&](LibraryState& library) { library.settings.speechProvider = route; });
        store().setPage(page);
        settle();
        ASSERT_EQ(window().size(), window().minimumSize());
        const QWidget& holder = *window().pageWidget()->parentWidget();
        const QWidget& viewport = *holder.parentWidget();
        EXPECT_LE(holder.minimumSizeHint().width(), viewport.width());
        EXPECT_LE(holder.width(), viewport.width());
        for (const QWidget* part : holder.findChildren<QWidget*>()) {
            if (part->isVisible() && part->hasHeightForWidth()) {
                EXPECT_GE(part->height(), neededHeight(*part)) << name(*part) << " at " << part->width();
            }
        }

        int below = 0;
        for (const QWidget* part : sidebarParts) {
            const QRect area(part->mapTo(&sidebar, QPoint(0, 0)), part->size());
            EXPECT_TRUE(part->isVisible()) << name(*part);
            EXPECT_TRUE(sidebar.rect().contains(area)) << name(*part);
            EXPECT_GE(area.height(), neededHeight(*part)) << name(*part);
            EXPECT_GE(area.top(), below) << name(*part) << " lies over the part above it";
            below = area.bottom() + 1;
        }
    }
}

TEST_F(MainWindowTest, EachPageStartsBelowItsHeaderOnTheSameBackground) {
    start();
    application->showWindow();
    for (SidebarPage page : window().sidebar().pages()) {
        SCOPED_TRACE(platform::toString(page));
        store().setPage(page);
        settle();
        const QWidget* shown = window().pageWidget();
        ASSERT_NE(shown, nullptr);
        const QWidget* viewport = shown->parentWidget()->parentWidget();
        const int clipEdge = viewport->mapTo(&window(), QPoint(0, 0)).y();
        const int pageTop = shown->mapTo(&window(), QPoint(0, 0)).y();
        const int titleBottom =
            window().pageTitle()->mapTo(&window(), QPoint(0, 0)).y() + window().pageTitle()->height();
        // The first widget's top edge lies inside the scroll area, not on the edge that clips it.
        EXPECT_GT(pageTop, clipEdge);
        EXPECT_GT(pageTop, titleBottom);
        // Beside the page, the scroll area shows the header's background: no band that looks like the
        // header covers the page's top.
        const QImage picture = window().grab().toImage();
        const int x = viewport->mapTo(&window(), QPoint(4, 0)).x();
        EXPECT_EQ(picture.pixelColor(x, clipEdge + 2).name(), picture.pixelColor(x, titleBottom + 2).name());
    }
}

TEST_F(MainWindowTest, SelectingAnotherPageRecreatesThePage) {
    start();
    store().setPage(SidebarPage::errors);
    settle();
    QPointer<QWidget> first = window().pageWidget();
    store().setPage(SidebarPage::help);
    settle();
    store().setPage(SidebarPage::errors);
    settle();
    EXPECT_TRUE(first.isNull()); // the page left was destroyed; a new one shows
    EXPECT_NE(dynamic_cast<ErrorLogView*>(window().pageWidget()), nullptr);
}

// The application registers every page; a window over a registry that lacks the store's page shows Home, or
// else the first page it has, and leaves the store's choice alone.
TEST_F(MainWindowTest, APageTheRegistryLacksShowsHomeWithoutChangingTheStore) {
    start();
    for (const auto& [page, name] : platform::EnumNames<SidebarPage>::names)
        EXPECT_NE(window().sidebar().row(page), nullptr) << name;
    const auto label = [](const char* text) {
        return [text](PageContext&) -> QWidget* { return new QLabel(QString::fromUtf8(text)); };
    };
    PageRegistry withHome;
    withHome.add(SidebarPage::workflows, label("workflows"));
    withHome.add(SidebarPage::home, label("home"));
    PageRegistry withoutHome;
    withoutHome.add(SidebarPage::meetings, label("meetings"));
    withoutHome.add(SidebarPage::help, label("help"));
    struct Case {
        const PageRegistry& pages;
        SidebarPage shown;
    };
    for (const Case& c : {Case{withHome, SidebarPage::home}, Case{withoutHome, SidebarPage::meetings}}) {
        const MainWindow partial(application->pageContext(), c.pages, nullptr);
        ASSERT_EQ(partial.sidebar().pages(), c.pages.pages());
        ASSERT_EQ(partial.sidebar().row(SidebarPage::errors), nullptr);
        store().setPage(SidebarPage::errors);
        settle();
        EXPECT_EQ(store().page(), SidebarPage::errors);
        EXPECT_EQ(partial.shownPage(), c.shown);
        EXPECT_EQ(partial.pageTitle()->text().toStdString(), platform::toString(c.shown));
        store().setPage(SidebarPage::home);
        settle();
    }
}

TEST_F(MainWindowTest, TheStatusDotAndTheErrorBadgeFollowTheStore) {
    start();
    QLabel* badge = window().sidebar().errorBadge();
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->isHidden());
    EXPECT_EQ(window().statusDotColor(), mint());
    EXPECT_EQ(window().statusText()->text(), QStringLiteral("Ready when you are"));

    for (int i = 0; i < 101; ++i)
        store().setError("Failure " + std::to_string(i));
    store().setError("Failure 100"); // the same message back to back counts once
    settle();
    EXPECT_FALSE(badge->isHidden());
    EXPECT_EQ(badge->text(), QStringLiteral("100"));

    store().toggleRecording(false, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    settle();
    EXPECT_EQ(window().statusDotColor(), recordingRed());
    EXPECT_EQ(window().statusText()->text().toStdString(), store().status());
    store().cancel();
    ASSERT_TRUE(settleUntil([&] { return !store().isRecording(); }));
    settle();
    EXPECT_EQ(window().statusDotColor(), mint());

    store().setErrorEvents({});
    settle();
    EXPECT_TRUE(badge->isHidden());
}

// A library that could not be opened is said in a dialog, not only on the Errors page; closing it is the
// user's acknowledgement.
TEST_F(MainWindowTest, ALibraryProblemIsShownInADialogUntilClosed) {
    start();
    EXPECT_EQ(window().libraryProblemDialog(), nullptr);
    const std::string problem = "Your library could not be read. Its original contents are preserved at "
                                "/somewhere/library-unreadable.json. A new library is ready.";
    store().setLibraryProblem(problem);
    settle();
    auto* dialog = qobject_cast<QMessageBox*>(window().libraryProblemDialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->informativeText().toStdString(), problem);
    dialog->button(QMessageBox::Ok)->click();
    settle();
    EXPECT_EQ(store().libraryProblem(), std::nullopt);
    EXPECT_EQ(window().libraryProblemDialog(), nullptr);
}

// Changes that cannot be saved for want of the keyring are said in a dialog on the first failure only; the
// status line keeps saying it.
TEST_F(MainWindowTest, ASaveThatCannotHappenIsShownInADialogOnce) {
    start();
    store().enableTranscriptEncryption();
    ASSERT_TRUE(settleSaves());
    ASSERT_TRUE(store().transcriptEncryptionEnabled());
    doubles->secrets->failLookups(platform::secret_status::kNotAvailable);
    store().updateLibrary([](LibraryState& library) { library.settings.language = "sv"; });
    EXPECT_TRUE(store().saveLibrary()) << "handed to the writer, which fails";
    ASSERT_TRUE(settleSaves());
    auto* dialog = qobject_cast<QMessageBox*>(window().saveProblemDialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->text(), QStringLiteral("Your changes could not be saved."));
    EXPECT_EQ(dialog->informativeText().toStdString(), *store().saveProblem());
    EXPECT_EQ(window().statusText()->text(), QStringLiteral("Changes not saved: the keyring is unavailable"));
    dialog->button(QMessageBox::Ok)->click();
    settle();
    EXPECT_EQ(store().saveProblem(), std::nullopt);
    EXPECT_EQ(window().saveProblemDialog(), nullptr);

    store().updateLibrary([](LibraryState& library) { library.settings.language = "da"; });
    EXPECT_TRUE(store().saveLibrary());
    ASSERT_TRUE(settleSaves());
    EXPECT_EQ(window().saveProblemDialog(), nullptr);
    EXPECT_EQ(window().statusText()->text(), QStringLiteral("Changes not saved: the keyring is unavailable"));
    doubles->secrets->failLookups(platform::secret_status::kSuccess);
}

// An assistive technology reading the window all along (each element an event names, and the whole tree at
// every turn) while "Save settings" is refused on an encrypted library and retried: the focus stays on the
// button, the dialog that says so opens and closes, the retries fail and then land, the pages are changed.
// It reads the dialog's text, and no element of ours is asked for once it is gone (under the sanitizer).
TEST_F(MainWindowTest, AnAssistiveTechnologyReadsTheWindowThroughARefusedSaveAndItsRetries) {
    AccessibilityReader reader;
    start();
    application->showWindow();
    store().enableTranscriptEncryption();
    ASSERT_TRUE(settleSaves());
    doubles->secrets->failLookups(platform::secret_status::kNotAvailable);
    const QString refused = QStringLiteral("Your changes could not be saved.");
    for (const char* language : {"sv", "da"}) {
        store().setPage(SidebarPage::configuration);
        settle();
        QPushButton* save = nullptr;
        for (QPushButton* button : window().findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Save settings") && button->isVisible())
                save = button;
        ASSERT_NE(save, nullptr);
        save->setFocus(Qt::TabFocusReason);
        store().editSettings("language", [language](AppSettings& settings) { settings.language = language; });
        settle();
        save->click();
        ASSERT_TRUE(settleSaves());
        // Retried as an unlock of the keyring retries it, and refused again.
        for (int retry = 0; retry < 2; ++retry) {
            doubles->secrets->unlock();
            doubles->secrets->failLookups(platform::secret_status::kNotAvailable);
            ASSERT_TRUE(settlePosted());
            ASSERT_TRUE(settleSaves());
        }
        ASSERT_EQ(window().statusText()->text(),
                  QStringLiteral("Changes not saved: the keyring is unavailable"));
        if (auto* dialog = qobject_cast<QMessageBox*>(window().saveProblemDialog())) {
            reader.readAll();
            EXPECT_TRUE(reader.read(refused));
            dialog->button(QMessageBox::Ok)->click();
        }
        settle();
        for (SidebarPage page : {SidebarPage::errors, SidebarPage::home, SidebarPage::configuration}) {
            store().setPage(page);
            settle();
        }
    }
    doubles->secrets->unlock();
    ASSERT_TRUE(settlePosted());
    ASSERT_TRUE(settleSaves());
    EXPECT_EQ(store().lastSavedLibrary().settings.language, "da");
    EXPECT_GT(reader.reads(), 0);
}

// Control+Q quits from over a dialog that holds the window: here the one that says changes could not be
// saved, which the quit's warning about those changes then comes over.
TEST_F(MainWindowTest, ControlQQuitsFromOverADialog) {
    start();
    store().enableTranscriptEncryption();
    ASSERT_TRUE(settleSaves());
    doubles->secrets->failLookups(platform::secret_status::kNotAvailable);
    store().updateLibrary([](LibraryState& library) { library.settings.language = "sv"; });
    EXPECT_TRUE(store().saveLibrary());
    ASSERT_TRUE(settleSaves());
    auto* dialog = qobject_cast<QMessageBox*>(window().saveProblemDialog());
    ASSERT_NE(dialog, nullptr);
    QWidget* inDialog = dialog->button(QMessageBox::Ok);
    // Sent as a program replaying keys sends them: the shortcuts are tried first.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, QStringLiteral("q"));
    QApplication::sendEvent(inDialog, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Q, Qt::ControlModifier, QStringLiteral("q"));
    QApplication::sendEvent(inDialog, &release);
    settle();
    QMessageBox* warning = application->quit().unsavedChangesWarning();
    ASSERT_NE(warning, nullptr) << "the quit was asked for";
    EXPECT_EQ(warning->text(), QStringLiteral("Quit without your latest changes?"));
    warning->button(QMessageBox::Cancel)->click();
    settle();
    doubles->secrets->failLookups(platform::secret_status::kSuccess);
}

TEST_F(MainWindowTest, TheFooterShowsTheEngineAndFormattingOfTheSelectedMode) {
    start();
    const DictationMode& mode = store().selectedMode();
    EXPECT_EQ(window().sidebar().engineText()->text().toStdString(),
              engineLabel(mode, store().library().settings).text);
    EXPECT_EQ(window().sidebar().formattingText()->text().toStdString(),
              formattingRoute(mode, store().library()));
    store().updateLibrary([](LibraryState& library) { library.settings.speechProvider = "cloud"; });
    settle();
    EXPECT_EQ(window().sidebar().engineText()->text(), QStringLiteral("API transcription"));
}

TEST_F(MainWindowTest, MenuCommandsFollowTheCaptureState) {
    start();
    EXPECT_TRUE(window().importAction()->isEnabled());
    EXPECT_TRUE(window().recordAction()->isEnabled());
    EXPECT_EQ(window().recordAction()->text(), QStringLiteral("Start recording"));
    EXPECT_EQ(window().recordAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+R")));
    EXPECT_EQ(window().importAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(window().cancelAction()->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(window().quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    // While a capture is starting: no import, no record toggle; Cancel stays.
    doubles->recorder->startDelay = std::chrono::seconds(30);
    window().recordAction()->trigger();
    settle();
    EXPECT_TRUE(store().isStarting());
    EXPECT_FALSE(window().importAction()->isEnabled());
    EXPECT_FALSE(window().recordAction()->isEnabled());
    EXPECT_TRUE(window().cancelAction()->isEnabled());
    window().cancelAction()->trigger();
    ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
    settle();
    EXPECT_TRUE(window().recordAction()->isEnabled());

    // While recording the toggle reads "Stop recording" and stays enabled.
    doubles->recorder->startDelay = std::chrono::milliseconds(0);
    window().recordAction()->trigger();
    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    settle();
    EXPECT_EQ(window().recordAction()->text(), QStringLiteral("Stop recording"));
    EXPECT_TRUE(window().recordAction()->isEnabled());
    window().recordAction()->trigger();
    ASSERT_TRUE(settleUntil([&] { return !store().isRecording(); }));
}

// Escape follows one rule wherever it is pressed: from another program (the global Escape) or in this window
// (here in the page's search field, where the menu's Cancel has it as its shortcut), it cancels a start, a
// dictation and a voice command, never a meeting, and changes nothing while nothing runs. Cancel chosen in
// the menu with the pointer, and the page's Cancel button, cancel whatever runs.
TEST_F(MainWindowTest, EscapeFollowsOneRuleWhereverItIsPressed) {
    using namespace std::chrono_literals;
    enum class Activity { nothing, starting, dictation, voiceCommand, meetingRecording, meetingTranscribing };
    enum class Route { globalEscape, windowKey, menuByPointer, pageCancel };
    const std::pair<Route, const char*> routes[] = {{Route::globalEscape, "the global Escape"},
                                                    {Route::windowKey, "Escape in the window"},
                                                    {Route::menuByPointer, "the menu by the pointer"},
                                                    {Route::pageCancel, "the page's Cancel"}};
    struct Case {
        const char* name;
        Activity activity;
        bool escapeCancels;
    };
    const Case cases[] = {
        {"nothing running, after a dictation with its sounds", Activity::nothing, false},
        {"a dictation starting", Activity::starting, true},
        {"a dictation being recorded", Activity::dictation, true},
        {"a voice command being recorded", Activity::voiceCommand, true},
        {"a meeting being recorded", Activity::meetingRecording, false},
        {"a meeting being transcribed", Activity::meetingTranscribing, false},
    };
    start();
    store().updateLibrary([](LibraryState& library) { library.settings.soundFeedback = true; });
    application->showWindow();
    window().activateWindow();
    settle();
    ASSERT_EQ(QApplication::activeWindow(), &window());
    doubles->recorder->recordingFile = dir / "dictation.wav";
    doubles->meetingRecorder->recordingFile = dir / "meeting.m4a";
    for (const Case& c : cases) {
        for (const auto& [route, routeName] : routes) {
            SCOPED_TRACE(std::string(c.name) + ", " + routeName);
            const bool meeting =
                c.activity == Activity::meetingRecording || c.activity == Activity::meetingTranscribing;
            store().setPage(meeting ? SidebarPage::meetings : SidebarPage::home);
            settle();
            QWidget* page = window().pageWidget();
            auto* home = dynamic_cast<HomeView*>(page);
            auto* meetings = dynamic_cast<MeetingsView*>(page);
            ASSERT_TRUE(home || meetings);
            QLineEdit* search = home ? home->searchField() : meetings->searchField();
            QPushButton* cancel = home ? home->cancelButton() : meetings->cancelButton();

            doubles->recorder->startDelay = c.activity == Activity::starting ? 1h : 0ms;
            doubles->processing.state().defaultDuration =
                c.activity == Activity::meetingTranscribing ? 1h : 0ms;
            switch (c.activity) {
            case Activity::nothing:
                store().toggleRecording();
                ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
                store().stopRecording();
                ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
                break;
            case Activity::starting:
                store().toggleRecording();
                break;
            case Activity::dictation:
            case Activity::meetingRecording:
            case Activity::meetingTranscribing:
                store().toggleRecording(meeting);
                ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
                if (c.activity == Activity::meetingTranscribing) {
                    store().stopRecording();
                    ASSERT_TRUE(settleUntil([&] { return store().isProcessing(); }));
                }
                break;
            case Activity::voiceCommand:
                store().toggleWorkflowRecording();
                ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
                ASSERT_TRUE(store().commandRecording());
                break;
            }
            settle();
            const std::string status = store().status();
            const bool recording = store().isRecording();
            const bool processing = store().isProcessing();
            const int recorderCancels = doubles->recorder->cancels + doubles->meetingRecorder->cancels;
            doubles->soundControl->played.clear();

            switch (route) {
            case Route::globalEscape:
                doubles->desktop->onCancel();
                break;
            case Route::windowKey: {
                search->setFocus(Qt::MouseFocusReason);
                settle();
                ASSERT_EQ(QApplication::focusWidget(), search);
                // Sent as a program replaying keys sends them: the window's shortcuts are tried first.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(search, &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(search, &release);
                break;
            }
            case Route::menuByPointer:
                window().cancelAction()->trigger();
                break;
            case Route::pageCancel:
                if (c.activity == Activity::nothing) {
                    EXPECT_TRUE(cancel->isHidden()) << "nothing to cancel";
                    continue;
                }
                ASSERT_FALSE(cancel->isHidden());
                cancel->click();
                break;
            }
            settle();

            const bool byKey = route == Route::globalEscape || route == Route::windowKey;
            if (c.activity == Activity::nothing) {
                EXPECT_EQ(store().status(), byKey ? status : "Cancelled");
                EXPECT_TRUE(doubles->soundControl->played.empty()) << doubles->soundControl->played.front();
            } else if (byKey && !c.escapeCancels) {
                EXPECT_EQ(store().status(), status);
                EXPECT_EQ(store().isRecording(), recording);
                EXPECT_EQ(store().isProcessing(), processing);
                EXPECT_EQ(doubles->recorder->cancels + doubles->meetingRecorder->cancels, recorderCancels);
                EXPECT_TRUE(doubles->soundControl->played.empty()) << doubles->soundControl->played.front();
            } else {
                EXPECT_EQ(store().status(), "Cancelled");
                EXPECT_FALSE(store().isRecording());
                EXPECT_FALSE(store().isProcessing());
            }
            store().cancel();
            ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
            settle();
        }
    }
}

// Records the order in which windows are shown.
class ShowOrder final : public QObject {
public:
    explicit ShowOrder(std::vector<QObject*> watched) {
        for (QObject* object : watched)
            object->installEventFilter(this);
    }
    std::vector<QObject*> shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            shown.push_back(watched);
        return false;
    }
};

// The first-run guide opens while the window is not shown yet. When the window shows (and again after it was
// hidden), the guide comes over it as its child: on Wayland a modal sheet shown before its window stays
// behind it and blocks it unseen.
TEST_F(MainWindowTest, ASheetOpenedBeforeTheWindowShowsComesOverItAsItsChild) {
    start(false);
    QPointer<QDialog> sheet = window().welcomeSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_FALSE(window().isVisible());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ShowOrder order({&window(), sheet.data()});
        application->showWindow();
        settle();
        ASSERT_EQ(window().welcomeSheet(), sheet) << "the same guide stays open";
        EXPECT_TRUE(store().showingWelcome());
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        ASSERT_NE(sheet->windowHandle(), nullptr);
        EXPECT_EQ(sheet->windowHandle()->transientParent(), window().windowHandle());
        ASSERT_FALSE(order.shown.empty());
        EXPECT_EQ(order.shown.front(), &window());
        EXPECT_EQ(order.shown.back(), sheet.data()) << "the guide is shown after its window";
        window().close();
        settle();
    }
    // A sheet opened over the shown window is shown once, as it is.
    application->showWindow();
    settle();
    sheet->reject();
    settle();
    ASSERT_EQ(window().welcomeSheet(), nullptr);
    store().setShowingWelcome(true);
    settle();
    QDialog* again = window().welcomeSheet();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
    ShowOrder order({again});
    settle();
    EXPECT_TRUE(order.shown.empty()) << "not hidden and shown again";
}

// The program makes the window, with the first-run guide for a new user, and shows it before it handles any
// event. The guide is shown once, after the window and as its child: shown before it and again after it, the
// guide had the keyboard and lost it to the window while it was gone, for good where the window manager's
// activation of the window came last.
TEST_F(MainWindowTest, TheGuideMadeWithTheWindowIsShownOnceAfterIt) {
    struct WindowShows final : QObject {
        std::vector<QObject*> shown;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType() &&
                static_cast<QWidget*>(watched)->isWindow())
                shown.push_back(watched);
            return false;
        }
    } shows;
    QCoreApplication::instance()->installEventFilter(&shows);
    showWindowAtStart = true;
    start(false);
    QCoreApplication::instance()->removeEventFilter(&shows);
    QPointer<QDialog> sheet = window().welcomeSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(shows.shown, (std::vector<QObject*>{&window(), sheet.data()}));
    ASSERT_NE(sheet->windowHandle(), nullptr);
    EXPECT_EQ(sheet->windowHandle()->transientParent(), window().windowHandle());
}

TEST_F(MainWindowTest, ClosingTheWindowOnlyHidesIt) {
    start();
    application->showWindow();
    settle();
    window().close();
    settle();
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(quits, 0);
    store().setPage(SidebarPage::errors);
    application->showWindow();
    settle();
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().shownPage(), SidebarPage::errors);
}

class PageAreaTest : public PageTest {
protected:
    // The window at its usual size, shown and active.
    MainWindow& shownWindow() {
        start();
        MainWindow& window = application->window();
        window.resize(1120, 760);
        application->showWindow();
        window.activateWindow();
        EXPECT_TRUE(settleUntil([&] { return QApplication::activeWindow() == &window; }));
        return window;
    }
};

// The page's scroll area is a stop of Tab, where the keys scroll the page; reached with Tab it shows the
// focus, on every page, though it has no frame of its own.
TEST_F(PageAreaTest, TheScrollAreaOfEveryPageShowsTheFocusTabGivesIt) {
    MainWindow& window = shownWindow();
    for (SidebarPage page : window.sidebar().pages()) {
        SCOPED_TRACE(platform::toString(page));
        store().setPage(page);
        settle();
        QScrollArea* area = nullptr;
        for (QWidget* above = window.pageWidget(); above && !area; above = above->parentWidget())
            area = qobject_cast<QScrollArea*>(above);
        ASSERT_NE(area, nullptr);
        ASSERT_TRUE(area->focusPolicy() & Qt::TabFocus);
        area->setFocus(Qt::TabFocusReason);
        window.setAttribute(Qt::WA_KeyboardFocusChange); // as Tab sets it
        settle();
        EXPECT_TRUE(showsTheFocus(*area));
    }
}

// Every stop of Tab in the window, on every page, has a name that assistive technologies read, and while it
// has the focus it is the one element that says so: the scroll area had no name, nor had the search fields
// named by a hint that is gone once typed over, and the area's viewport said it had the focus too. The name
// says what the stop acts on, with rows on the pages that list things: no two buttons of a page share a name
// (Models library's two "Choose…", the modes' "Edit workflow" and the two permissions' "Open settings" did).
TEST_F(PageAreaTest, EveryStopOfTabIsNamedAndAloneToldFocused) {
    MainWindow& window = shownWindow();
    store().updateLibrary([](LibraryState& library) {
        library.vocabulary.push_back({platform::Uuid::random(), "kubernetes", "Kubernetes"});
        library.vocabulary.push_back({platform::Uuid::random(), "vellor quin", "Vellorquin"});
        library.snippets.push_back({platform::Uuid::random(), "my address", "1 Main Street"});
        library.snippets.push_back({platform::Uuid::random(), "signature", "Best regards"});
        for (const char* name : {"Mail", "Calendar"}) {
            VoiceWorkflow workflow;
            workflow.name = name;
            workflow.phrase = std::string("open ") + name;
            workflow.actions.push_back({});
            library.workflows.push_back(workflow);
        }
    });
    for (SidebarPage page : window.sidebar().pages()) {
        SCOPED_TRACE(platform::toString(page));
        store().setPage(page);
        settle();
        const std::vector<QWidget*> stops = tabWalk(*window.centralWidget());
        ASSERT_FALSE(stops.empty());
        std::map<QString, int> buttonsNamed;
        for (QWidget* stop : stops) {
            expectNamedAndAloneFocused(*stop);
            expectSaysWhatItActsOn(*stop);
            if (qobject_cast<QAbstractButton*>(stop))
                ++buttonsNamed[accessibleName(stop)];
        }
        for (const auto& [name, buttons] : buttonsNamed)
            EXPECT_EQ(buttons, 1) << "\"" << name.toStdString() << "\" does not say which";
    }
}

} // namespace
} // namespace vellorquin::ui
