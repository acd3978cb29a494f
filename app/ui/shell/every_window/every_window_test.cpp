// Every window the interface opens, on the two monitors of the private X session of testing/with-x11-display
// (openbox, Qt's X11 platform), with the main window on the left monitor and the pointer on the right one.
// The windows are found from the program, not from a list: the walk of the interface (InterfaceWalk) presses
// every button and menu item of every page and of the window's menus as a user would try them, and every
// button inside each window that opens, to any depth; the store's requests that open a window by themselves
// are made; and every window Qt shows is caught as it is shown. Each is a window of the main window (its
// transient parent, which Qt hands to the window manager as WM_TRANSIENT_FOR, leads there, through the
// window that opened it) and opens on its monitor. The file and application choosers are the desktop's own,
// made before the window as the program makes them; a parentless dialog opens on the monitor the pointer is
// on.
#include "app/ui/panels/qt_mode_switcher_panel.h"
#include "app/ui/panels/qt_model_readiness_overlay.h"
#include "app/ui/panels/qt_recording_overlay.h"
#include "app/ui/panels/qt_transcript_copy_overlay.h"
#include "app/ui/settings/models_page_fixture.h"
#include "app/ui/shell/interface_walk_test_support.h"
#include "platform/icalendar_folder_calendar.h"
#include "platform/qt/qt_application_chooser.h"
#include "platform/qt/qt_file_chooser.h"
#include "platform/url.h"
#include "platform/x11/x11_window_system.h"
#include "testing/local_http_server.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWindow>
#include <iostream>
#include <map>
#include <set>

namespace vellorquin::ui {
namespace {

// Only a hang passes it, on a loaded machine too.
constexpr int kLimit = 120'000;

bool contains(const platform::Rect& area, int x, int y) {
    return x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
}

class EveryWindow : public ModelsPageTest {
protected:
    struct Seen {
        std::string title;
        std::string openedBy;
    };

    EveryWindow() {
        realServices = [this](AppStore::Services& services) {
            services.fileChooser = fileChooser;
            services.overlay = std::make_unique<QtRecordingOverlay>();
            services.modeSwitcher = std::make_unique<QtModeSwitcherPanel>(queue);
            services.modelReadinessOverlay = std::make_unique<QtModelReadinessOverlay>(queue);
            services.transcriptCopyOverlay = std::make_unique<QtTranscriptCopyOverlay>(queue, clipboard);
        };
        realDesktop = [this](Application::Desktop& desktop) {
            desktop.applicationChooser = std::make_shared<platform::QtApplicationChooser>();
            // The calendar asks for its folder through the store's file chooser, as the program's does.
            desktop.makeCalendarMeetings = [this] {
                return std::make_shared<CalendarMeetingService>(
                    queue, std::make_shared<platform::ICalendarFolderCalendar>(
                               queue, std::make_shared<platform::UserDefaults>(), fileChooser));
            };
        };
    }

    // The walk over the program started, each window it opens checked as it is first shown and typed into
    // whenever it is.
    InterfaceWalk& walk() {
        if (!walk_)
            walk_ = std::make_unique<InterfaceWalk>(
                *application,
                InterfaceWalk::Hooks{[this](QWidget& window, const InterfaceWalk::Way& way, bool first) {
                                         if (first)
                                             check(window, InterfaceWalk::shown(way));
                                         if (window.isVisible())
                                             typeIntoEveryField(window);
                                     },
                                     InterfaceWalk::notADialog,
                                     [this] {
                                         // Each control is tried on the library as it was seeded, and with
                                         // nothing under way: what an earlier one removed, switched or
                                         // started (a workflow deleted, the cloud route chosen, a recording
                                         // an approval allowed) is back or gone.
                                         if (store().busy())
                                             store().cancel();
                                         if (seeded && store().library() != *seeded)
                                             store().updateLibrary(
                                                 [this](LibraryState& library) { library = *seeded; });
                                     }});
        return *walk_;
    }

    // Shows the window on the left monitor, with the pointer on the right one.
    void placeWindowAndPointer() {
        const std::vector<platform::Monitor> monitors = windows.monitors();
        ASSERT_EQ(monitors.size(), 2u);
        const bool firstIsLeft = monitors[0].frame.x < monitors[1].frame.x;
        left = (firstIsLeft ? monitors[0] : monitors[1]).frame;
        right = (firstIsLeft ? monitors[1] : monitors[0]).frame;
        MainWindow& window = application->window();
        const platform::Rect placed{left.x + 60, left.y + 80, 1120, 760};
        window.setGeometry(placed.x, placed.y, placed.width, placed.height);
        application->showWindow();
        ASSERT_TRUE(settleUntil([&] { return window.windowHandle()->isExposed(); }, kLimit));
        // A request that comes while the window manager still places the new window is undone by that
        // placement: it is made again until the window is where it was asked to be.
        QElapsedTimer asked;
        asked.start();
        ASSERT_TRUE(windows.moveResize(window.winId(), placed));
        ASSERT_TRUE(settleUntil(
            [&] {
                const auto frame = windows.frame(window.winId());
                if (frame && frame->x == placed.x && frame->y == placed.y)
                    return true;
                if (asked.elapsed() > 500) {
                    asked.restart();
                    windows.moveResize(window.winId(), placed);
                }
                return false;
            },
            kLimit))
            << "the window manager did not move the window";
        QCursor::setPos(right.x + 200, right.y + 300);
        ASSERT_TRUE(
            settleUntil([&] { return contains(right, QCursor::pos().x(), QCursor::pos().y()); }, kLimit));
    }

    // A window of the main window (its transient parent, or its opener's, leads there), mapped on the main
    // window's monitor.
    void check(QWidget& window, const std::string& openedBy) {
        const std::string title = InterfaceWalk::describe(window);
        seen.push_back({title, openedBy});
        SCOPED_TRACE("opened by " + openedBy);
        MainWindow& main = application->window();
        const QWindow* parent = window.windowHandle() ? window.windowHandle()->transientParent() : nullptr;
        while (parent && parent != main.windowHandle() && parent->transientParent())
            parent = parent->transientParent();
        EXPECT_EQ(parent, main.windowHandle()) << "\"" << title << "\" is not a window of the main window";

        const QPointer<QWidget> alive(&window);
        const platform::WindowId id = window.winId();
        std::optional<platform::Rect> frame;
        const auto centreOnLeft = [&] {
            return frame && contains(left, frame->x + frame->width / 2, frame->y + frame->height / 2);
        };
        const bool mapped = settleUntil(
            [&] {
                frame = alive ? windows.frame(id) : std::nullopt;
                return !alive || (alive->windowHandle()->isExposed() && frame && frame->width > 1);
            },
            kLimit);
        if (!alive)
            return;
        EXPECT_TRUE(mapped) << "\"" << title << "\" was never mapped";
        // Placed by the window manager once mapped; a dialog without the window for its parent stays where Qt
        // put it, on the pointer's monitor.
        settleUntil(
            [&] {
                frame = alive ? windows.frame(id) : std::nullopt;
                return !alive || centreOnLeft();
            },
            5000);
        if (!alive)
            return;
        EXPECT_TRUE(centreOnLeft()) << "\"" << title << "\" opened at " << (frame ? frame->x : -1) << ","
                                    << (frame ? frame->y : -1) << ", off the main window's monitor";
    }

    // As a user would before closing it; what a window opens on closing with typed text (a question whether
    // to discard it) is reached so.
    void typeIntoEveryField(QWidget& window) {
        for (QWidget* field : window.findChildren<QWidget*>()) {
            const auto* line = qobject_cast<QLineEdit*>(field);
            const auto* plain = qobject_cast<QPlainTextEdit*>(field);
            const auto* rich = qobject_cast<QTextEdit*>(field);
            const bool editable = (line && !line->isReadOnly()) || (plain && !plain->isReadOnly()) ||
                                  (rich && !rich->isReadOnly());
            if (!editable || field->window() != &window || !field->isVisible() || !field->isEnabled())
                continue;
            field->setFocus(Qt::OtherFocusReason);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
            QApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
            QApplication::sendEvent(field, &release);
            fieldsTyped.insert(InterfaceWalk::describe(window) + " / " +
                               InterfaceWalk::nameOf(*field).toStdString());
        }
        settle();
    }

    std::shared_ptr<platform::QtFileChooser> fileChooser = std::make_shared<platform::QtFileChooser>();
    // Nothing leaves this computer whatever is pressed; the model hub on 127.0.0.1 is reached.
    testing_support::RefusingProxyEnvironment nowhere;
    platform::X11WindowSystem windows;
    platform::Rect left, right;
    std::vector<Seen> seen;
    std::set<std::string> fieldsTyped; // by window and name
    std::optional<LibraryState> seeded;
    std::unique_ptr<InterfaceWalk> walk_;
};

TEST_F(EveryWindow, OpensOverTheMainWindowOnItsMonitor) {
    start();
    ASSERT_NO_FATAL_FAILURE(placeWindowAndPointer());
    download("tiny");
    doubles->diarizationModels->install();
    doubles->diarizationModels->finishInstall();
    const auto recordings = libraryFolder / "Recordings";
    std::filesystem::create_directories(recordings);
    testing_support::writeFile(recordings / "dictation.wav", "audio");
    VoiceWorkflow workflow;
    workflow.name = "Morning";
    workflow.phrase = "good morning";
    WorkflowAction app;
    app.kind = WorkflowAction::Kind::openApp;
    app.value = "org.gnome.Calendar";
    WorkflowAction site;
    site.value = "https://example.com";
    workflow.actions = {app, site};
    store().updateLibrary([&](LibraryState& library) {
        Transcript dictation;
        dictation.raw = dictation.text = dictation.title = "Send the report to Dana.";
        dictation.duration = 4;
        dictation.audioPath = (recordings / "dictation.wav").string();
        Transcript meeting = dictation;
        meeting.id = platform::Uuid::random();
        meeting.isMeeting = true;
        library.history = {dictation, meeting};
        library.snippets = {{platform::Uuid::random(), "signature", "Best regards"}};
        library.vocabulary = {{platform::Uuid::random(), "kubernetes", "Kubernetes"}};
        library.workflows = {workflow};
        library.settings.configSyncFolder = (dir / "Shared configuration").string();
        library.settings.enableSpeakerSeparation = true;
    });
    store().persist(store().library());
    settleSaves();

    // What opens without a press in the window: the first-run guide asked for again, and what other programs,
    // the library and voice commands ask for.
    const auto file = dir / "Interview.m4a";
    testing_support::writeFile(file, "audio");
    const std::vector<std::pair<std::string, std::function<void()>>> requests = {
        {"the first-run guide", [&] { store().setShowingWelcome(true); }},
        {"a voice workflow", [&] { store().setPendingWorkflow(workflow); }},
        {"a library that cannot be opened",
         [&] { store().setLibraryProblem("The library file is damaged."); }},
        {"a save that failed", [&] { store().setSaveProblem("The disk is full."); }},
        {"a link's command", [&] { store().executeCommandURL("vellorquin://start"); }},
        {"a file handed over",
         [&] { store().requestIncomingImport("file://" + platform::percentEncode(file.string(), "/")); }},
    };
    for (const auto& [what, request] : requests)
        walk().walkRequest(what, request);

    seeded = store().library();
    walk().walkPages();
    walk().walkMenus();
    walk().walkTray();
    walk().walkShortcuts();
    walk().walkContextMenus();
    // Quit leaves the program, so the walk does not press it; with a change not saved it asks first.
    walk().walkRequest("a quit with a change not saved", [&] {
        store().updateLibrary([](LibraryState& library) {
            library.snippets.push_back({platform::Uuid::random(), "address", "1 Main Street"});
        });
        application->window().quitAction()->trigger();
    });
    seeded.reset();

    std::string shown;
    std::set<std::string> titles;
    for (const Seen& window : seen) {
        titles.insert(window.title);
        shown += "\n  " + window.title + " (" + window.openedBy + ")";
    }
    for (const InterfaceWalk::Passed& passed : walk().passed())
        shown += "\n  not walked or pressed: " + passed.what + " (" + InterfaceWalk::shown(passed.way) +
                 "): " + passed.rule;
    // The windows the program is known to have: pressing every control still reaches each of them.
    for (const char* known : {"Welcome to Lumaret",
                              "Run Morning?",
                              "Library",
                              "Allow this external app command?",
                              "Transcribe this incoming recording?",
                              "Choose app",
                              "Open",
                              "Save As",
                              "Choose your calendar folder",
                              "Choose a folder for new meeting recordings",
                              "Choose a shared configuration folder",
                              "Export configuration",
                              "Import configuration",
                              "Edit transcript",
                              "Discard your edits to this transcript?",
                              "Delete this transcript and its retained recording?",
                              "Replace this transcript?",
                              "Apply the folder configuration?",
                              "Delete all transcript history and retained recordings?",
                              "Remove this downloaded model?",
                              "Remove the downloaded speaker models?",
                              "Encrypt the saved transcript library?",
                              "Unsaved changes"})
        EXPECT_TRUE(titles.contains(known)) << "never opened: \"" << known << "\"; opened:" << shown;
    std::cout << "The walk opened " << walk().windows() << " windows (" << titles.size()
              << " titles), the deepest behind " << walk().depth() << " presses, and typed into "
              << fieldsTyped.size() << " fields.\n";

    // Beyond the pages' controls and the window's menus: the tray's items, the shortcuts of the window and
    // its pages, the context menus of the program's own widgets, and, on this throwaway library, what
    // destroys data. Only what leaves the program is left, and Qt's own menus.
    std::map<std::string, std::set<std::string>> pressed; // by the kind of their first press
    for (const std::string& first : walk().firstPresses())
        pressed[first.substr(0, first.find(" / "))].insert(first);
    for (const char* known : {"tray / Start recording", "tray / Mode switcher\u2026", "tray / Open Lumaret",
                              "shortcut / Ctrl+O (Import audio or video\u2026)",
                              "shortcut / Ctrl+Shift+R (Start recording)", "shortcut / Esc (Cancel)"})
        EXPECT_TRUE(pressed[std::string(known).substr(0, std::string(known).find(" / "))].contains(known))
            << "never pressed: " << known << "; passed:" << shown;
    for (const char* known :
         {"Delete Morning", "Remove action", "Remove snippet signature", "Remove kubernetes",
          "Delete mode Dictation", "Delete transcript", "Discard Edits", "Delete all history", "Remove model",
          "Remove speaker models", "Encrypt library"})
        EXPECT_TRUE(walk().destructivePresses().contains(known)) << "never pressed: " << known;
    std::set<std::string> notPressed;
    for (const InterfaceWalk::Passed& passed : walk().passed())
        notPressed.insert(passed.what);
    for (const char* leaves : {"menu / Quit", "tray / Quit", "shortcut / Ctrl+Q (Quit)"})
        EXPECT_TRUE(notPressed.contains(leaves)) << leaves << " leaves the program, and was pressed";
    std::cout << "Besides, it pressed " << pressed["tray"].size() << " items of the tray's menu, "
              << pressed["shortcut"].size() << " shortcuts, " << pressed["context"].size()
              << " items of context menus, and " << walk().destructivePresses().size()
              << " controls that destroy data.\n";
}

} // namespace
} // namespace vellorquin::ui
