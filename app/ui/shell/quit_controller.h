#pragma once

#include "app/core/app_lifecycle.h"

#include <QObject>
#include <functional>

class QSessionManager;

namespace vellorquin::ui {

// Brings every quit request of the desktop to the store's orderly quit: the tray's Quit, the window's Quit
// (Control+Q), SIGTERM and SIGINT, and the end of the session. The first request starts the store's cleanup
// with its 15-second deadline; the application quits when the cleanup answers in time.
//
// A session or a service manager that ends the program cannot wait for that: a second termination signal, or
// one that arrives after the deadline has passed, quits at once.
class QuitController final : public QObject {
public:
    QuitController(platform::MainQueue& queue, std::function<void()> quitNow, QObject* parent = nullptr);

    void setStore(AppStore* store) { lifecycle_.setStore(store); }

    // A quit the user asked for (the tray, the menu, the shortcut) or the session's end.
    void requestQuit();
    // SIGTERM or SIGINT.
    void terminationSignal(int signalNumber);
    // The session is ending (Qt's session manager asks to save): the cleanup starts, without holding the
    // session back.
    void sessionEnding(QSessionManager& manager);

    AppLifecycle& lifecycle() { return lifecycle_; }
    int signalsReceived() const { return signals_; }

private:
    void quitNow();

    std::function<void()> quitNow_;
    AppLifecycle lifecycle_;
    int signals_ = 0;
    bool quitting_ = false;
};

} // namespace vellorquin::ui
