#pragma once

#include "app/core/app_lifecycle.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace vellorquin::ui {

// Brings every quit request of the desktop to the store's orderly quit: the tray's Quit, the window's Quit
// (Control+Q), SIGTERM and SIGINT, and the end of the session. The first request starts the store's cleanup;
// the application quits once it has ended, however long that takes (a long meeting's mix, a slow disk), and
// the window shows meanwhile what it waits for. A further request of the user asks whether to quit now
// (below).
//
// A session or a service manager that ends the program cannot wait that long: a termination signal or the
// end of the session gives the quit 15 seconds more at most, and a second termination signal ends it at once.
// A quit that ends before its cleanup has says on standard error what the cleanup leaves unfinished. The
// signals also have a deadline of their own (the program's entry gives TerminationSignals one), which ends
// the program shortly after the cleanup's even while the main thread is held up and never gets to the signal.
//
// While changes wait in memory to be saved (the store's unsaved library: the keyring was unavailable, the
// disk full), or a page or a sheet holds what was typed in it and only its own Save keeps (the store's
// unsaved drafts), a quit the user asks for first warns that they would be lost, naming where each was typed,
// and quits only when the user chooses "Quit Anyway". The warning is a dialog of the main window, over it; it
// follows what is saved while it is shown, and gives way to the quit once nothing would be lost, or once a
// request that does not ask (a signal, the session's end) has begun the quit.
//
// A cleanup the user waits for may never end (a save that never returns): a further request of the user asks
// whether to quit now, saying what that leaves, as a termination signal's deadline says it. "Quit Now" gives
// up on the cleanup, says so on standard error, and ends the program (its end is bounded by the desktop's
// `endNow`, as the writer's last save may never return either).
class QuitController final : public QObject {
public:
    // Without `waitForDeadline`, the deadline of the requests of the system is TerminationCoordinator's.
    QuitController(platform::MainQueue& queue, std::function<void()> quitNow, QObject* parent = nullptr,
                   TerminationCoordinator::WaitForDeadline waitForDeadline = {});

    void setStore(AppStore* store) { lifecycle_.setStore(store); }
    // The main window, which the warning is shown over.
    void setWindow(QWidget* window) { window_ = window; }
    // Runs once, when the quit begins: from then on the program takes nothing more from outside.
    void setQuitBegins(std::function<void()> begins) { quitBegins_ = std::move(begins); }
    // Runs when the user chose to quit now, before the event loop ends: bounds the program's end.
    void setQuitNowChosen(std::function<void()> chosen) { quitNowChosen_ = std::move(chosen); }

    // A quit the user asked for (the tray, the menu, the shortcut).
    void requestQuit();
    // SIGTERM or SIGINT.
    void terminationSignal(int signalNumber);
    // The session is ending (Qt's session manager asks to save): the cleanup starts, without holding the
    // session back.
    void sessionEnding();
    // The event loop has ended: when something else than this controller ended it (the session manager) while
    // the cleanup runs, says what the cleanup leaves.
    void eventLoopEnded();

    AppLifecycle& lifecycle() { return lifecycle_; }
    // Whether the quit has begun: its cleanup runs or has ended.
    bool quitBegun() const { return begun_; }
    int signalsReceived() const { return signals_; }
    // The warning about unsaved changes while it is open.
    QMessageBox* unsavedChangesWarning() const { return unsavedWarning_; }
    // The question whether to quit now, without waiting for the cleanup, while it is open.
    QMessageBox* quitNowQuestion() const { return quitNowQuestion_; }

private:
    // Starts the store's cleanup, or quits at once when none is needed.
    void beginQuit(AppLifecycle::Request request);
    void quitNow();
    // Asks whether to quit before the cleanup has ended, saying what that leaves.
    void askToQuitNow();

    std::function<void()> quitNow_;
    std::function<void()> quitBegins_;
    std::function<void()> quitNowChosen_;
    AppLifecycle lifecycle_;
    int signals_ = 0;
    bool begun_ = false;
    bool quitting_ = false;
    QPointer<QMessageBox> unsavedWarning_;
    QPointer<QMessageBox> quitNowQuestion_;
    QPointer<QWidget> window_;
};

} // namespace vellorquin::ui
