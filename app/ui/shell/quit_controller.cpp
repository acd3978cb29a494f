#include "app/ui/shell/quit_controller.h"

#include <QSessionManager>

namespace vellorquin::ui {

QuitController::QuitController(platform::MainQueue& queue, std::function<void()> quitNow, QObject* parent)
    : QObject(parent), quitNow_(std::move(quitNow)), lifecycle_(queue, [this](bool quit) {
          if (quit)
              this->quitNow();
      }) {}

void QuitController::requestQuit() {
    switch (lifecycle_.applicationShouldTerminate()) {
    case AppLifecycle::Decision::now:
        quitNow();
        return;
    case AppLifecycle::Decision::later:
    case AppLifecycle::Decision::cancel:
        // Later: the coordinator answers through the reply. Cancel: a timed-out cleanup still runs; the user
        // may quit again once it has ended.
        return;
    }
}

void QuitController::terminationSignal(int) {
    ++signals_;
    const TerminationCoordinator* termination = lifecycle_.termination();
    if (signals_ > 1 || (termination && termination->state() == TerminationCoordinator::State::timedOut)) {
        quitNow();
        return;
    }
    requestQuit();
}

void QuitController::sessionEnding(QSessionManager& manager) {
    // Nothing to save (every change is saved when made) and nothing to ask: the session is not held back.
    manager.setRestartHint(QSessionManager::RestartNever);
    requestQuit();
}

void QuitController::quitNow() {
    if (quitting_)
        return;
    quitting_ = true;
    if (quitNow_)
        quitNow_();
}

} // namespace vellorquin::ui
