#include "app/ui/shell/quit_controller.h"

#include "app/core/app_store.h"
#include "app/ui/shell/store_observer.h"
#include "platform/qt/qt_text.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QStringList>

namespace vellorquin::ui {

namespace {

// What a quit now would lose, a paragraph for each: the changes the library could not save, then each holder
// of typed text. Empty: nothing.
QString wouldBeLost(const AppStore& store) {
    QStringList lost;
    if (store.unsavedLibrary())
        lost.append(platform::qtText(
            "Your latest changes could not be saved because " + store.unsavedReason() +
            (store.libraryWritable()
                 ? ". Lumaret keeps them and saves them as soon as it can; if you quit now, "
                   "they are lost."
                 : ". Lumaret keeps them only while it runs; if you quit now, they are lost.")));
    for (const UnsavedDrafts::Holder* holder : store.unsavedDrafts().holding())
        lost.append(holder->save.empty()
                        ? QStringLiteral("What you typed in %1 is kept only while Lumaret runs. If you quit "
                                         "now, it is lost.")
                              .arg(platform::qtText(holder->place))
                        : QStringLiteral("What you typed in %1 is not saved yet; %2 keeps it. If you quit "
                                         "now, it is lost.")
                              .arg(platform::qtText(holder->place), platform::qtText(holder->save)));
    return lost.join(QStringLiteral("\n\n"));
}

} // namespace

QuitController::QuitController(platform::MainQueue& queue, std::function<void()> quitNow, QObject* parent)
    : QObject(parent), quitNow_(std::move(quitNow)), lifecycle_(queue, [this](bool quit) {
          if (quit)
              this->quitNow();
      }) {}

void QuitController::requestQuit() {
    AppStore* store = lifecycle_.store();
    const QString lost = store && !quitting_ ? wouldBeLost(*store) : QString();
    if (lost.isEmpty()) {
        beginQuit();
        return;
    }
    if (unsavedWarning_) {
        unsavedWarning_->raise();
        return;
    }
    // Over the window the user works in, centred on it, rather than wherever the pointer happens to be.
    auto* warning =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Unsaved changes"),
                        QStringLiteral("Quit without your latest changes?"), QMessageBox::NoButton, window_);
    warning->setInformativeText(lost);
    QPushButton* quit = warning->addButton(QStringLiteral("Quit Anyway"), QMessageBox::DestructiveRole);
    warning->setDefaultButton(warning->addButton(QMessageBox::Cancel));
    warning->setAttribute(Qt::WA_DeleteOnClose);
    connect(warning, &QMessageBox::finished, this, [this, warning, quit] {
        if (warning->clickedButton() == quit)
            beginQuit();
    });
    // The warning says what would be lost at the moment the user answers: a change that lands meanwhile (the
    // disk has room again, the keyring is unlocked) leaves it, and once nothing would be lost the quit asked
    // for goes ahead, as it does when nothing is unsaved.
    new StoreObserver(
        *store,
        [this, warning, store] {
            if (!warning->isVisible())
                return;
            const QString left = wouldBeLost(*store);
            if (left.isEmpty()) {
                warning->close();
                beginQuit();
            } else if (warning->informativeText() != left) {
                warning->setInformativeText(left);
            }
        },
        warning);
    unsavedWarning_ = warning;
    warning->open();
}

void QuitController::beginQuit() {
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
    beginQuit();
}

void QuitController::sessionEnding(QSessionManager& manager) {
    // Nothing to save (every change is saved when made) and nothing to ask: the session is not held back.
    manager.setRestartHint(QSessionManager::RestartNever);
    beginQuit();
}

void QuitController::quitNow() {
    if (quitting_)
        return;
    quitting_ = true;
    if (quitNow_)
        quitNow_();
}

} // namespace vellorquin::ui
