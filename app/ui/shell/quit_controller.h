#pragma once

#include "app/core/app_lifecycle.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QSessionManager;

namespace vellorquin::ui {

// Brings every quit request of the desktop to the store's orderly quit: the tray's Quit, the window's Quit
// (Control+Q), SIGTERM and SIGINT, and the end of the session. The first request starts the store's cleanup
// with its 15-second deadline; the application quits when the cleanup answers in time.
//
// A session or a service manager that ends the program cannot wait for that: a second termination signal, or
// one that arrives after the deadline has passed, quits at once. The signals also have a deadline of their
// own (the program's entry gives TerminationSignals one), which ends the program shortly after the cleanup's
// even while the main thread is held up and never gets to the signal.
//
// While changes wait in memory to be saved (the store's unsaved library: the keyring was unavailable, the
// disk full), or a page or a sheet holds what was typed in it and only its own Save keeps (the store's
// unsaved drafts), a quit the user asks for first warns that they would be lost, naming where each was typed,
// and quits only when the user chooses "Quit Anyway". The warning is a dialog of the main window, over it; it
// follows what is saved while it is shown, and gives way to the quit once nothing would be lost.
class QuitController final : public QObject {
public:
    QuitController(platform::MainQueue& queue, std::function<void()> quitNow, QObject* parent = nullptr);

    void setStore(AppStore* store) { lifecycle_.setStore(store); }
    // The main window, which the warning is shown over.
    void setWindow(QWidget* window) { window_ = window; }

    // A quit the user asked for (the tray, the menu, the shortcut).
    void requestQuit();
    // SIGTERM or SIGINT.
    void terminationSignal(int signalNumber);
    // The session is ending (Qt's session manager asks to save): the cleanup starts, without holding the
    // session back.
    void sessionEnding(QSessionManager& manager);

    AppLifecycle& lifecycle() { return lifecycle_; }
    int signalsReceived() const { return signals_; }
    // The warning about unsaved changes while it is open.
    QMessageBox* unsavedChangesWarning() const { return unsavedWarning_; }

private:
    // Starts the store's cleanup, or quits at once when none is needed.
    void beginQuit();
    void quitNow();

    std::function<void()> quitNow_;
    AppLifecycle lifecycle_;
    int signals_ = 0;
    bool quitting_ = false;
    QPointer<QMessageBox> unsavedWarning_;
    QPointer<QWidget> window_;
};

} // namespace vellorquin::ui
