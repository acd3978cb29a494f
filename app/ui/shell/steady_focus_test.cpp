#include "app/core/app_store.h"
#include "app/ui/pages/home_view.h"
#include "app/ui/pages/meetings_view.h"
#include "app/ui/pages/workflows_view.h"
#include "app/ui/settings/models_view.h"
#include "app/ui/settings/provider_connections_view.h"
#include "app/ui/settings/sound_settings_view.h"
#include "app/ui/shell/dictation_speed_picker.h"
#include "app/ui/shell/meeting_translation_controls.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/transcript_card.h"
#include "app/ui/shell/transcript_editor.h"
#include "platform/task.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>

namespace vellorquin::ui {
namespace {

using namespace std::chrono_literals;

// The processing of recordings, each held until the test lets it end.
struct HeldWork {
    int started = 0;
    bool released = false;
};

// Processes a recording once the test lets it: the entry it transcribes again then has the text that a
// transcription gives it.
platform::Task<void> processWhenReleased(std::shared_ptr<HeldWork> held, AppStore& store, ProcessingJob job) {
    ++held->started;
    while (!held->released)
        co_await platform::sleepFor(10ms);
    if (!job.replacing)
        co_return;
    store.updateLibrary([&](LibraryState& library) {
        for (std::size_t i = 0; i < library.history.size(); ++i)
            if (library.history[i].id == *job.replacing)
                library.history.edit(
                    i, [](Transcript& entry) { entry.raw = entry.text = "The report is out."; });
    });
}

class SteadyFocusTest : public PageTest {
protected:
    SteadyFocusTest() {
        realServices = [held = held_](AppStore::Services& services) {
            services.processRecording = [held](AppStore& store, ProcessingJob job) {
                return processWhenReleased(held, store, std::move(job));
            };
        };
    }

    MainWindow& window() { return application->window(); }
    void startShown() {
        start();
        application->showWindow();
        activate(window());
        doubles->recorder->recordingFile = dir / "dictation.wav";
    }
    // An entry of the history with its recording kept, transcribed (`text`) or still awaiting it (empty).
    void kept(const std::string& text, bool meeting) {
        Transcript entry;
        entry.title = meeting ? "Roadmap review" : "Note";
        entry.raw = entry.text = text;
        entry.mode = "Dictation";
        entry.duration = 65;
        entry.isMeeting = meeting;
        const auto file = library() / "Recordings" / (entry.id.string() + ".wav");
        std::filesystem::create_directories(file.parent_path());
        testing_support::writeFile(file, "RIFF audio");
        entry.audioPath = file.string();
        store().updateLibrary([&](LibraryState& library) { library.history.push_back(entry); });
    }
    void activate(QWidget& shown) {
        shown.activateWindow();
        ASSERT_TRUE(settleUntil([&] { return QApplication::activeWindow() == &shown; }));
        settle();
    }
    // The user goes to another window and comes back to the control's, whose activation gives the focus back.
    void leaveAndComeBack(QWidget& control) {
        QWidget other;
        other.show();
        activate(other);
        other.hide();
        activate(*control.window());
    }
    // Ends the work held and waits for the controls to follow.
    void endTheWork() {
        held_->released = true;
        ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
        settle();
        held_->released = false;
    }
    // Whatever a case left: a question closed, its capture and work ended, the window active again.
    void recover() {
        if (QWidget* question = QApplication::activeModalWidget())
            question->close();
        if (store().isStarting() || store().isRecording())
            store().cancel();
        endTheWork();
        activate(window());
    }
    // The focus as a click of the pointer leaves it, on a control not clicked: no focus ring shown so far.
    void focusWithoutRing(QWidget& control) {
        control.window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
        control.setFocus(Qt::MouseFocusReason);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), &control);
    }
    static std::string nameOf(const QWidget* control) {
        if (!control)
            return "no control";
        if (auto* button = qobject_cast<const QAbstractButton*>(control))
            return "\"" + button->text().toStdString() + "\"";
        return control->metaObject()->className();
    }
    // While `control` is disabled: the window's focus stays on it, and the keys go to it. (A window activated
    // meanwhile cannot give the focus to a disabled control: then no control has the focus, and the keys
    // still go to the control.)
    static ::testing::AssertionResult keepsTheFocus(QWidget& control) {
        if (control.window()->focusWidget() != &control)
            return ::testing::AssertionFailure()
                   << "the window's focus is on " << nameOf(control.window()->focusWidget());
        if (QApplication::focusWidget() && QApplication::focusWidget() != &control)
            return ::testing::AssertionFailure() << "the focus is on " << nameOf(QApplication::focusWidget());
        if (QGuiApplication::focusObject() != &control)
            return ::testing::AssertionFailure() << "the keys go elsewhere";
        return ::testing::AssertionSuccess();
    }
    // Whether `control`, disabled, shows that the keys go to it: a ring in the highlight colour around it (a
    // style draws the focus of enabled controls only).
    static ::testing::AssertionResult showsTheFocusWhileDisabled(QWidget& control) {
        const QImage image = control.grab().toImage();
        const QColor ring = control.palette().color(QPalette::Active, QPalette::Highlight);
        int ringPixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (std::max({std::abs(pixel.red() - ring.red()), std::abs(pixel.green() - ring.green()),
                              std::abs(pixel.blue() - ring.blue())}) < 40)
                    ++ringPixels;
            }
        if (ringPixels < image.width())
            return ::testing::AssertionFailure()
                   << "no ring is seen: " << ringPixels << " pixels of the highlight colour";
        return ::testing::AssertionSuccess();
    }
    // Once `control` is enabled again: it has the focus, and shows it.
    static ::testing::AssertionResult hasTheFocusShown(QWidget& control) {
        if (QApplication::focusWidget() != &control)
            return ::testing::AssertionFailure() << "the focus is on " << nameOf(QApplication::focusWidget());
        return showsTheFocus(control);
    }

    std::shared_ptr<HeldWork> held_ = std::make_shared<HeldWork>();
};

// A control whose press starts work that disables it, pressed from the keyboard: while the work runs the
// focus stays on it, so that a Space or Enter meanwhile starts nothing (after an import it sat on "Record
// meeting", where a Space started a meeting), also after the user left the window and came back; once the
// work ends it has the focus, shown, and the next Space goes to it: the import asks for a file again (and
// starts nothing when none is chosen), the transcript's button asks first.
TEST_F(SteadyFocusTest, AControlPressedFromTheKeyboardKeepsTheFocusThroughItsWork) {
    const struct Case {
        const char* name;
        std::function<QAbstractButton*()> show;
        bool asksFirst; // a question whose confirming button Return presses
    } cases[] = {
        {"Home's import",
         [this] {
             doubles->fileChooser->answerOpen(dir / "talk.m4a");
             return show<HomeView>(SidebarPage::home).importButton();
         },
         false},
        {"Meetings' import",
         [this] {
             doubles->fileChooser->answerOpen(dir / "standup.m4a");
             return show<MeetingsView>(SidebarPage::meetings).importButton();
         },
         false},
        {"Retry transcription",
         [this]() -> QAbstractButton* {
             kept("", false);
             TranscriptCard* card = show<HomeView>(SidebarPage::home).cardAt(0);
             return card ? card->transcribeAgainButton() : nullptr;
         },
         false},
        {"Transcribe again… of a meeting",
         [this]() -> QAbstractButton* {
             kept("Dana ships the beta.", true);
             TranscriptCard* card = show<MeetingsView>(SidebarPage::meetings).cardAt(0);
             return card ? card->transcribeAgainButton() : nullptr;
         },
         true},
    };
    // A case ends at its first broken step; the next starts afresh.
    const auto check = [&](const Case& c) {
        store().updateLibrary([](LibraryState& library) { library.history.clear(); });
        const QPointer<QAbstractButton> control = c.show();
        ASSERT_NE(control, nullptr);
        settle();
        int presses = 0;
        const QMetaObject::Connection counting =
            QObject::connect(control, &QAbstractButton::pressed, control, [&presses] { ++presses; });
        const auto stopCounting = qScopeGuard([&] { QObject::disconnect(counting); });
        focusWithoutRing(*control);

        const int started = held_->started;
        pressKey(Qt::Key_Space);
        settle();
        if (c.asksFirst) {
            ASSERT_NE(QApplication::activeModalWidget(), nullptr) << "the question";
            pressKey(Qt::Key_Return);
            settle();
            activate(window()); // as the window system does when the question closes
        }
        ASSERT_EQ(held_->started, started + 1) << "the work starts";
        ASSERT_TRUE(store().busy());
        ASSERT_FALSE(control->isEnabled());
        EXPECT_TRUE(keepsTheFocus(*control));
        EXPECT_TRUE(showsTheFocusWhileDisabled(*control));

        pressKey(Qt::Key_Space);
        pressKey(Qt::Key_Return);
        settle();
        leaveAndComeBack(*control);
        ASSERT_TRUE(control) << "gone with the card that lost the focus";
        EXPECT_TRUE(keepsTheFocus(*control)) << "back in the window";
        EXPECT_TRUE(showsTheFocusWhileDisabled(*control)) << "back in the window";
        pressKey(Qt::Key_Space);
        pressKey(Qt::Key_Return);
        settle();
        EXPECT_FALSE(store().isStarting() || store().isRecording()) << "a capture started";
        EXPECT_EQ(held_->started, started + 1) << "more work started";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a question opened";
        EXPECT_EQ(presses, 1);

        endTheWork();
        ASSERT_TRUE(control && control->isEnabled());
        EXPECT_TRUE(hasTheFocusShown(*control));

        pressKey(Qt::Key_Space);
        settle();
        EXPECT_EQ(presses, 2) << "the Space goes to the control that shows the focus";
        EXPECT_FALSE(store().busy()) << "nothing starts";
        EXPECT_FALSE(store().isStarting() || store().isRecording());
        EXPECT_EQ(held_->started, started + 1);
    };
    startShown();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
        recover();
    }
}

// A control that has the focus when a dictation starts elsewhere (its shortcut, the Dictation menu) and is
// disabled while it records and is processed, on its own or with the card or row around it: the focus stays
// on it, so that a Space or Enter meanwhile neither stops nor cancels the dictation, and once the dictation
// is processed the control has the focus, shown.
TEST_F(SteadyFocusTest, AControlThatHasTheFocusKeepsItWhileADictationStartedElsewhereRuns) {
    const struct Case {
        const char* name;
        std::function<QWidget*()> show;
    } cases[] = {
        {"Home's mode picker",
         [this]() -> QWidget* { return show<HomeView>(SidebarPage::home).modePicker(); }},
        {"Home's Accurate",
         [this]() -> QWidget* { return show<HomeView>(SidebarPage::home).speedPicker()->accurateButton(); }},
        {"Meetings' audio source",
         [this]() -> QWidget* { return show<MeetingsView>(SidebarPage::meetings).sourcePicker(); }},
        {"Meetings' Choose folder…",
         [this]() -> QWidget* { return show<MeetingsView>(SidebarPage::meetings).chooseFolderButton(); }},
        {"Meetings' Keep audio",
         [this]() -> QWidget* { return show<MeetingsView>(SidebarPage::meetings).retentionToggle(); }},
        {"Live translation, in the translation controls",
         [this]() -> QWidget* {
             return show<MeetingsView>(SidebarPage::meetings).translationControls()->toggle();
         }},
        {"a sound setting, in its card",
         [this]() -> QWidget* { return show<SoundSettingsView>(SidebarPage::sound).soundFeedbackToggle(); }},
        {"New connection, in its card",
         [this]() -> QWidget* {
             return show<ModelsView>(SidebarPage::models).providerConnections()->newConnectionButton();
         }},
        {"the workflow's name, in the editor",
         [this]() -> QWidget* { return show<WorkflowsView>(SidebarPage::workflows).nameField(); }},
        {"Save of the transcript editor, a window of its own",
         [this]() -> QWidget* {
             store().updateLibrary([](LibraryState& library) { library.history.clear(); });
             kept("Send the report.", false);
             TranscriptCard* card = show<HomeView>(SidebarPage::home).cardAt(0);
             if (!card)
                 return nullptr;
             card->editAction()->trigger();
             settle();
             return card->editor() ? card->editor()->saveButton() : nullptr;
         }},
    };
    // A case ends at its first broken step; the next starts afresh.
    const auto check = [&](const Case& c) {
        const QPointer<QWidget> control = c.show();
        ASSERT_NE(control, nullptr);
        settle();
        focusWithoutRing(*control);

        window().recordAction()->trigger();
        ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
        settle();
        ASSERT_FALSE(control->isEnabled());
        EXPECT_TRUE(keepsTheFocus(*control));
        EXPECT_TRUE(showsTheFocusWhileDisabled(*control));
        pressKey(Qt::Key_Space);
        pressKey(Qt::Key_Return);
        settle();
        EXPECT_TRUE(store().isRecording()) << store().status();
        EXPECT_NE(store().status(), "Cancelled");

        window().recordAction()->trigger();
        ASSERT_TRUE(settleUntil([&] { return store().isProcessing(); }));
        settle();
        leaveAndComeBack(*control);
        pressKey(Qt::Key_Space);
        pressKey(Qt::Key_Return);
        settle();
        EXPECT_TRUE(store().isProcessing()) << store().status();
        ASSERT_TRUE(control);
        EXPECT_TRUE(keepsTheFocus(*control)) << "back in the window";

        endTheWork();
        ASSERT_TRUE(control && control->isEnabled());
        EXPECT_TRUE(hasTheFocusShown(*control));
    };
    startShown();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
        recover();
    }
}

// Tab leaves a control that keeps the focus while its work runs, as it leaves any other, and the control does
// not take the focus back from where Tab put it when its work ends.
TEST_F(SteadyFocusTest, TabLeavesAControlThatKeepsTheFocus) {
    startShown();
    doubles->fileChooser->answerOpen(dir / "talk.m4a");
    QPushButton* import = show<HomeView>(SidebarPage::home).importButton();
    focusWithoutRing(*import);
    pressKey(Qt::Key_Space);
    settle();
    ASSERT_FALSE(import->isEnabled());
    ASSERT_TRUE(keepsTheFocus(*import));

    pressKey(Qt::Key_Tab);
    settle();
    QWidget* reached = QApplication::focusWidget();
    ASSERT_NE(reached, nullptr);
    EXPECT_NE(reached, import);
    EXPECT_TRUE(reached->isEnabled()) << nameOf(reached);
    EXPECT_FALSE(showsTheFocusWhileDisabled(*import)) << "the ring goes with the focus";

    endTheWork();
    EXPECT_EQ(QApplication::focusWidget(), reached) << "on " << nameOf(QApplication::focusWidget());
}

// The keyboard comes back to the window from a file dialog (an import's) whose completion list is still open:
// Qt's widgets ignore an activation while a popup is open, so the control that had the focus showed none and
// assistive technologies heard of none, though the keys reached it. Once the list has gone it has the focus,
// shown.
TEST_F(SteadyFocusTest, TheKeyboardGivenBackWhileAPopupIsOpenReachesTheControlOnceThePopupGoes) {
    startShown();
    QPushButton* import = show<HomeView>(SidebarPage::home).importButton();
    import->setFocus(Qt::TabFocusReason);
    window().setAttribute(Qt::WA_KeyboardFocusChange); // as after Tab
    settle();
    ASSERT_TRUE(hasTheFocusShown(*import));

    QDialog dialog(&window());
    dialog.setWindowModality(Qt::WindowModal);
    dialog.show();
    activate(dialog);
    QWidget completions(nullptr, Qt::Popup);
    completions.resize(200, 100);
    completions.show();
    settle();
    ASSERT_EQ(QApplication::activePopupWidget(), &completions);

    dialog.hide();
    window().windowHandle()->requestActivate(); // the window system gives the keyboard back
    ASSERT_TRUE(settleUntil([&] { return QGuiApplication::focusWindow() == window().windowHandle(); }));
    completions.hide();
    settle();
    EXPECT_EQ(QApplication::activeWindow(), &window());
    EXPECT_TRUE(hasTheFocusShown(*import));
}

} // namespace
} // namespace vellorquin::ui
