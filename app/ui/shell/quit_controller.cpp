#include "app/ui/shell/quit_controller.h"

#include "app/core/app_store.h"
#include "app/ui/shell/store_observer.h"
#include "platform/qt/qt_text.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <utility>

namespace vellorquin::ui {

namespace {

// What a quit now would lose of the text typed in `holder`'s place, for one part of it: what keeps it and,
// when the fields do not show it now, the press that shows it again. In a run that can never save the
// library, nothing keeps what its Save would put there.
QString typedText(const UnsavedDrafts::Holder& holder, const UnsavedDrafts::Part& part,
                  bool libraryWritable) {
    const QString place = platform::qtText(holder.place);
    const QString shownBy = platform::qtText(part.shownBy);
    const QString lost = QStringLiteral(" If you quit now, it is lost.");
    if (part.save.empty() || (!libraryWritable && !part.intoTheKeyring)) {
        const QString kept =
            QStringLiteral("What you typed in %1 is kept only while Lumaret runs").arg(place);
        return kept + (shownBy.isEmpty() ? QString() : QStringLiteral("; %1 shows it again").arg(shownBy)) +
               QChar('.') + lost;
    }
    const QString save = platform::qtText(part.save);
    if (shownBy.isEmpty())
        return QStringLiteral("What you typed in %1 is not saved yet; %2 keeps it.").arg(place, save) + lost;
    return QStringLiteral("What you typed in %1 is not saved yet; %2 shows it again, and %3 then keeps it.")
               .arg(place, shownBy, save) +
           lost;
}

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
        for (const UnsavedDrafts::Part& part : holder->partsHeld()) {
            const QString said = typedText(*holder, part, store.libraryWritable());
            if (!lost.contains(said))
                lost.append(said);
        }
    return lost.join(QStringLiteral("\n\n"));
}

// What quitting now leaves, a paragraph for each, or that nothing is left.
QString leftByQuittingNow(const AppStore& store) {
    QStringList left;
    for (const std::string& line : store.leftByQuittingNow())
        left.append(platform::qtText(line));
    if (left.isEmpty())
        return QStringLiteral("Nothing that is saved is lost; what Lumaret is still doing stops.");
    return left.join(QStringLiteral("\n\n"));
}

} // namespace

QuitController::QuitController(platform::MainQueue& queue, std::function<void()> quitNow, QObject* parent,
                               TerminationCoordinator::WaitForDeadline waitForDeadline)
    : QObject(parent), quitNow_(std::move(quitNow)), lifecycle_(
                                                         queue,
                                                         [this](bool quit) {
                                                             if (quit)
                                                                 this->quitNow();
                                                         },
                                                         std::move(waitForDeadline)) {}

void QuitController::requestQuit() {
    AppStore* store = lifecycle_.store();
    // The cleanup runs still: the user may choose not to wait for it.
    if (begun_ && !quitting_ && store && lifecycle_.termination() &&
        lifecycle_.termination()->state() == TerminationCoordinator::State::cleaning) {
        askToQuitNow();
        return;
    }
    // Once the quit has begun, what would be lost is what its cleanup leaves, which it says itself.
    const QString lost = store && !begun_ && !quitting_ ? wouldBeLost(*store) : QString();
    if (lost.isEmpty()) {
        beginQuit(AppLifecycle::Request::user);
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
            beginQuit(AppLifecycle::Request::user);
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
                beginQuit(AppLifecycle::Request::user);
            } else if (warning->informativeText() != left) {
                warning->setInformativeText(left);
            }
        },
        warning);
    unsavedWarning_ = warning;
    warning->open();
}

void QuitController::askToQuitNow() {
    if (quitNowQuestion_) {
        quitNowQuestion_->raise();
        return;
    }
    AppStore& store = *lifecycle_.store();
    auto* question = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quit now?"),
                                     QStringLiteral("Lumaret has not finished what it does before quitting. "
                                                    "Quit now, without waiting for it?"),
                                     QMessageBox::NoButton, window_);
    question->setInformativeText(leftByQuittingNow(store));
    QPushButton* now = question->addButton(QStringLiteral("Quit Now"), QMessageBox::DestructiveRole);
    question->setDefaultButton(question->addButton(QStringLiteral("Keep Waiting"), QMessageBox::RejectRole));
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::finished, this, [this, question, now] {
        if (question->clickedButton() != now || quitting_)
            return;
        // Said on standard error as a deadline's end says it: what the cleanup leaves, and why.
        lifecycle_.giveUp("Quit Now was chosen");
        if (quitNowChosen_)
            quitNowChosen_();
        quitNow();
    });
    // What it says follows the cleanup: a save that lands leaves it.
    new StoreObserver(
        store,
        [question, &store] {
            const QString left = leftByQuittingNow(store);
            if (question->isVisible() && question->informativeText() != left)
                question->setInformativeText(left);
        },
        question);
    quitNowQuestion_ = question;
    question->open();
}

void QuitController::beginQuit(AppLifecycle::Request request) {
    // A request that does not ask (a signal, the session's end) goes ahead over the warning: its question is
    // answered.
    if (unsavedWarning_)
        unsavedWarning_->close();
    const AppLifecycle::Decision decision = lifecycle_.applicationShouldTerminate(request);
    if (!std::exchange(begun_, true) && quitBegins_)
        quitBegins_();
    // Later: the coordinator answers through the reply once the cleanup has ended, or its deadline passed.
    if (decision == AppLifecycle::Decision::now)
        quitNow();
}

void QuitController::terminationSignal(int) {
    if (++signals_ > 1) {
        // The sender does not wait any longer: the quit ends now, saying what its cleanup leaves.
        if (!quitting_)
            lifecycle_.giveUp("a second termination signal came");
        quitNow();
        return;
    }
    beginQuit(AppLifecycle::Request::system);
}

void QuitController::sessionEnding() {
    beginQuit(AppLifecycle::Request::system);
}

void QuitController::eventLoopEnded() {
    if (!quitting_)
        lifecycle_.giveUp("the session ended");
}

void QuitController::quitNow() {
    if (quitting_)
        return;
    quitting_ = true;
    if (quitNowQuestion_)
        quitNowQuestion_->close();
    if (quitNow_)
        quitNow_();
}

} // namespace vellorquin::ui
