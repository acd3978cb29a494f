// Every window the interface opens, on the two monitors of the private X session of testing/with-x11-display
// (openbox, Qt's X11 platform), with the main window on the left monitor and the pointer on the right one.
// The windows are found from the program, not from a list: every button and menu item of every page and of
// the window's menus is pressed as a user would try them, the store's requests that open a window by
// themselves are made, and every window Qt shows is caught as it is shown. Each is a window of the main
// window (its transient parent, which Qt hands to the window manager as WM_TRANSIENT_FOR, leads there) and
// opens on its monitor. The file and application choosers are the desktop's own, made before the window as
// the program makes them; a parentless dialog opens on the monitor the pointer is on.
#include "app/ui/panels/qt_mode_switcher_panel.h"
#include "app/ui/panels/qt_model_readiness_overlay.h"
#include "app/ui/panels/qt_recording_overlay.h"
#include "app/ui/panels/qt_transcript_copy_overlay.h"
#include "app/ui/settings/models_page_fixture.h"
#include "app/ui/shell/disclosure_group.h"
#include "app/ui/shell/history_list.h"
#include "app/ui/shell/history_model.h"
#include "app/ui/shell/sidebar.h"
#include "platform/enum_names.h"
#include "platform/icalendar_folder_calendar.h"
#include "platform/qt/qt_application_chooser.h"
#include "platform/qt/qt_file_chooser.h"
#include "platform/url.h"
#include "platform/x11/x11_window_system.h"
#include "testing/local_http_server.h"

#include <QAbstractButton>
#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <map>
#include <set>

namespace vellorquin::ui {
namespace {

constexpr const char* kHandled = "everyWindowHandled";
// Only a hang passes it, on a loaded machine too.
constexpr int kLimit = 120'000;

bool contains(const platform::Rect& area, int x, int y) {
    return x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
}

// Windows that are not dialogs of the main window by design, each with why; none for every other window.
std::optional<std::string> notOverTheMainWindow(const QWidget& window) {
    if (window.windowType() == Qt::ToolTip)
        return "a tooltip, or the tray's balloon where the desktop has no notifications, is shown at the "
               "pointer or at the tray icon";
    if (window.windowType() == Qt::Popup)
        return "a menu or a list (the tray menu too) opens at the control or icon that opened it, placed by "
               "Qt, not by the window manager";
    if (window.windowType() == Qt::Tool && window.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
        return "a floating panel (recording overlay, mode switcher, model readiness, copy panel) floats over "
               "every program on the monitor the user works on and never takes the keyboard";
    return std::nullopt;
}

// What a window is called in the messages: its title, else a message box's text, else its class.
std::string describe(const QWidget& window) {
    if (!window.windowTitle().isEmpty())
        return window.windowTitle().toStdString();
    if (const auto* box = qobject_cast<const QMessageBox*>(&window); box && !box->text().isEmpty())
        return box->text().toStdString();
    return window.metaObject()->className();
}

// The name a control goes by for a user: what assistive technologies read, else its text.
QString nameOf(const QObject& control) {
    if (const auto* action = qobject_cast<const QAction*>(&control))
        return action->text();
    const auto& widget = static_cast<const QWidget&>(control);
    if (!widget.accessibleName().isEmpty())
        return widget.accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        return button->text().isEmpty() ? button->toolTip() : button->text();
    return widget.metaObject()->className();
}

class EveryWindow : public ModelsPageTest, public QObject {
protected:
    struct Seen {
        std::string title;
        std::string openedBy;
        std::string exception; // the rule that excepts it; empty when it was checked
    };

    EveryWindow() {
        // Nothing leaves this computer whatever is pressed: every address but the model hub's goes to a port
        // that refuses connections.
        const std::string nowhere = "http://127.0.0.1:" + std::to_string(refusing.port());
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            proxies.emplace_back(std::make_unique<testing_support::ScopedEnv>(name, nowhere.c_str()));
        proxies.emplace_back(std::make_unique<testing_support::ScopedEnv>("no_proxy", "127.0.0.1"));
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
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EveryWindow() override { QCoreApplication::instance()->removeEventFilter(this); }

    // A window that Qt shows is looked at once the event loop turns again: from within the loop of a dialog
    // that runs until it closes (the choosers'), too.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && application && widget != &application->window())
                QTimer::singleShot(0, widget, [this, widget] { look(*widget); });
        }
        return false;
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

    // Checks a window once it is mapped and closes it, as a user would after typing into its fields: what it
    // opens as it closes (a question whether to discard what was typed) is looked at in turn.
    void look(QWidget& window) {
        if (!window.isVisible() || window.property(kHandled).toBool())
            return;
        window.setProperty(kHandled, true);
        const std::string title = describe(window);
        if (const std::optional<std::string> rule = notOverTheMainWindow(window)) {
            seen.push_back({title, pressing, *rule});
            if (window.windowType() != Qt::Tool)
                window.close();
            return;
        }
        seen.push_back({title, pressing, {}});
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

        typeIntoEveryField(window);
        if (auto* dialog = qobject_cast<QDialog*>(&window))
            dialog->reject();
        else
            window.close();
    }

    static void typeIntoEveryField(QWidget& window) {
        for (QWidget* field : window.findChildren<QWidget*>()) {
            const auto* line = qobject_cast<QLineEdit*>(field);
            const auto* plain = qobject_cast<QPlainTextEdit*>(field);
            const auto* rich = qobject_cast<QTextEdit*>(field);
            const bool editable = (line && !line->isReadOnly()) || (plain && !plain->isReadOnly()) ||
                                  (rich && !rich->isReadOnly());
            if (!editable || !field->isVisible() || !field->isEnabled())
                continue;
            field->setFocus(Qt::OtherFocusReason);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
            QApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
            QApplication::sendEvent(field, &release);
        }
    }

    // Runs `act` and waits until every window it opened was looked at and has closed. A dialog that stays
    // after being closed (one whose question to discard was answered "Cancel") is put away.
    void press(const std::string& what, const std::function<void()>& act) {
        pressing = what;
        act();
        settle();
        const auto openWindows = [this] {
            std::vector<QWidget*> open;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->isVisible() && widget != &application->window() && !notOverTheMainWindow(*widget))
                    open.push_back(widget);
            return open;
        };
        for (int round = 0; round < 20 && !openWindows().empty(); ++round) {
            for (QWidget* widget : openWindows()) {
                if (widget->property(kHandled).toBool())
                    widget->hide();
                else
                    look(*widget);
            }
            settle();
        }
        EXPECT_TRUE(openWindows().empty()) << what << " left a window open";
        // Each control is tried on the library as it was seeded: what an earlier one removed or switched (a
        // workflow deleted, the cloud route chosen) is back.
        if (seeded && store().library() != *seeded)
            store().updateLibrary([this](LibraryState& library) { library = *seeded; });
        settle();
    }

    // Every button of the window and every item of the buttons' menus, on every page, each pressed once (a
    // page's controls by page, name and place among those of its name; the window's own once); what only
    // appears after a press (a row's editor, an expanded group) is pressed in a later round.
    void pressEveryControl() {
        MainWindow& window = application->window();
        std::set<std::string> pressed;
        for (SidebarPage page : window.sidebar().pages()) {
            for (int round = 0; round < 4; ++round) {
                showPage(page);
                bool pressedAny = false;
                for (const auto& [key, control] : controls(page)) {
                    if (pressed.contains(key) || !control)
                        continue;
                    showPage(page);
                    if (!control || !usable(*control))
                        continue; // gone or hidden by an earlier press: found again in the next round
                    pressed.insert(key);
                    pressedAny = true;
                    press(key, [control] {
                        if (auto* action = qobject_cast<QAction*>(control.data()))
                            action->trigger();
                        else if (auto* button = qobject_cast<QAbstractButton*>(control.data()))
                            button->click();
                    });
                }
                if (!pressedAny)
                    break;
            }
        }
    }

    // Shows the page with all it holds in sight: every group open, and a transcript's card over its row, as
    // the pointer brings it over each row in turn.
    void showPage(SidebarPage page) {
        MainWindow& window = application->window();
        if (store().page() != page || window.shownPage() != page) {
            store().setPage(page);
            settle();
        }
        for (QWidget* widget : window.pageWidget()->findChildren<QWidget*>()) {
            if (auto* group = dynamic_cast<DisclosureGroup*>(widget); group && !group->isOpen())
                group->setOpen(true);
            if (auto* list = dynamic_cast<HistoryList*>(widget))
                for (int row = 0; row < list->rows().rowCount(); ++row)
                    list->cardAt(row);
        }
        settle();
    }

    static bool opensAGroup(const QAbstractButton& button) {
        const auto* group = dynamic_cast<const DisclosureGroup*>(button.parentWidget());
        return group && group->header() == &button;
    }

    static bool usable(const QObject& control) {
        if (const auto* action = qobject_cast<const QAction*>(&control))
            return action->isEnabled() && action->isVisible();
        const auto& widget = static_cast<const QWidget&>(control);
        return widget.isVisible() && widget.isEnabled();
    }

    // The page's buttons and the window's own, a button with a menu by the menu's items.
    std::vector<std::pair<std::string, QPointer<QObject>>> controls(SidebarPage page) {
        MainWindow& window = application->window();
        std::vector<std::pair<std::string, QPointer<QObject>>> found;
        std::map<std::string, int> named;
        const auto add = [&](const std::string& where, QObject& control) {
            const std::string name = where + " / " + nameOf(control).toStdString();
            found.emplace_back(name + " #" + std::to_string(named[name]++), &control);
        };
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
            if (!button->isVisible() || window.sidebar().isAncestorOf(button) || opensAGroup(*button))
                continue;
            const std::string where = window.pageWidget()->isAncestorOf(button)
                                          ? std::string(platform::toString(page))
                                          : std::string("window");
            QMenu* menu = nullptr;
            if (auto* push = qobject_cast<QPushButton*>(button))
                menu = push->menu();
            else if (auto* tool = qobject_cast<QToolButton*>(button))
                menu = tool->menu();
            if (!menu) {
                add(where, *button);
                continue;
            }
            for (QAction* item : menu->actions())
                if (!item->isSeparator())
                    add(where + " / " + nameOf(*button).toStdString(), *item);
        }
        return found;
    }

    // The items of the window's menus (Import, Quit, Start recording, …), each once.
    void pressEveryMenuItem() {
        for (QAction* menu : application->window().menuBar()->actions()) {
            if (!menu->menu())
                continue;
            for (QAction* item : menu->menu()->actions())
                if (!item->isSeparator() && item->isEnabled())
                    press("menu / " + nameOf(*item).toStdString(), [item] { item->trigger(); });
        }
    }

    std::shared_ptr<platform::QtFileChooser> fileChooser = std::make_shared<platform::QtFileChooser>();
    testing_support::RefusingPort refusing;
    std::vector<std::unique_ptr<testing_support::ScopedEnv>> proxies;
    platform::X11WindowSystem windows;
    platform::Rect left, right;
    std::vector<Seen> seen;
    std::string pressing; // the control pressed now
    std::optional<LibraryState> seeded;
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
        press(what, request);

    seeded = store().library();
    pressEveryControl();
    seeded.reset();
    // Typed and not saved: a quit asks first.
    store().updateLibrary([](LibraryState& library) {
        library.snippets.push_back({platform::Uuid::random(), "address", "1 Main Street"});
    });
    pressEveryMenuItem();

    std::string shown;
    std::set<std::string> titles;
    for (const Seen& window : seen) {
        titles.insert(window.title);
        shown += "\n  " + window.title + " (" + window.openedBy + ")" +
                 (window.exception.empty() ? "" : ", not checked: " + window.exception);
    }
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
}

} // namespace
} // namespace vellorquin::ui
