#pragma once

#include "app/core/sidebar_page.h"
#include "app/desktop/focus_return.h"
#include "app/desktop/pending_activation.h"
#include "app/ui/shell/page_registry.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <optional>

class QAction;
class QDialog;
class QLabel;
class QScrollArea;

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

class Sidebar;
class SteadyFocus;
class StoreObserver;

// The main window ("main", "Lumaret"): the sidebar, the page column with the page title and the store's
// status, the application menus (File, Dictation, Help) and the window's presentations: the workflow approval
// sheet, the first-run guide and the two confirmation dialogs of external commands and opened files. It owns
// no data: everything is read from the store when the store announces a change, and every action is a store
// call. A presentation that opens without the user asking in Lumaret gives the keyboard back, when it closes,
// to the program that had it (FocusReturn). A control disabled while it has the keyboard focus keeps it
// (SteadyFocus).
//
// The page column shows AppStore::page() when that page is available; until it is, it shows the first
// available page without changing the store.
class MainWindow final : public QMainWindow {
public:
    MainWindow(PageContext context, const PageRegistry& pages, std::function<void()> requestQuit,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Re-reads the store. Runs after every change the store announces.
    void refresh();

    // Shows the window, raised, and gives it the keyboard, or the presentation that stands over it if one
    // does. A window that was not on the screen gets them from the window manager when it is mapped, or once
    // it is on the screen where the window manager gave it nothing (PendingActivation).
    void bringForward();
    // Called just before the application brings itself forward at another program's request (a link's
    // command): the window that has the keyboard now gets it back when the presentation of that request
    // closes.
    void noteFocusBeforeRequest();
    // Called when the user brings the window forward: presentations open now leave the keyboard in Lumaret
    // when they close.
    void keepFocusAfterPresentations();

    SidebarPage shownPage() const { return shown_; }
    Sidebar& sidebar() const { return *sidebar_; }
    QWidget* pageWidget() const { return page_; }
    QLabel* pageTitle() const { return title_; }
    QLabel* statusText() const { return status_; }
    // The header's dot: red while recording, mint otherwise.
    QColor statusDotColor() const { return dotColor_; }

    QAction* importAction() const { return import_; }
    QAction* recordAction() const { return record_; }
    QAction* cancelAction() const { return cancel_; }
    QAction* helpAction() const { return help_; }
    QAction* quitAction() const { return quit_; }

    // The presentations open now; nullptr when closed.
    QDialog* workflowSheet() const { return workflowSheet_; }
    QDialog* welcomeSheet() const { return welcomeSheet_; }
    // Shown at start-up when the library could not be opened, until the user closes it.
    QDialog* libraryProblemDialog() const { return libraryProblemDialog_; }
    QDialog* saveProblemDialog() const { return saveProblemDialog_; }
    QDialog* commandDialog() const { return commandDialog_; }
    QDialog* importDialog() const { return importDialog_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void buildMenus();
    void showPage(SidebarPage page);
    void applyAppearance();
    void syncPresentations();
    void presentAboveWindow();
    // Hands the window's activation to the presentation that blocks it.
    void activatePresentation();
    // The open dialog that blocks the window, if any.
    QWidget* blockingPresentation() const;
    // Makes the widgets follow the window system when it made this window the active one.
    void followActivation();
    // The presentations, open or not (nullptr).
    std::array<QDialog*, 6> presentations() const;
    // Whether a presentation that opened without the user asking in Lumaret (all but the first-run guide) is
    // shown.
    bool presentingUnasked() const;

    PageContext context_;
    AppStore& store_;
    const PageRegistry& pages_;
    std::function<void()> requestQuit_;
    Sidebar* sidebar_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* dot_ = nullptr;
    QColor dotColor_;
    qreal dotRatio_ = 0;
    QLabel* status_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
    SidebarPage shown_ = SidebarPage::home;
    bool hasShown_ = false;
    bool constructed_ = false; // presentations made before are opened once the program has shown the window
    QString appearance_;
    QAction* import_ = nullptr;
    QAction* record_ = nullptr;
    QAction* cancel_ = nullptr;
    QAction* help_ = nullptr;
    QAction* quit_ = nullptr;
    QPointer<QDialog> workflowSheet_;
    QPointer<QDialog> welcomeSheet_;
    QPointer<QDialog> libraryProblemDialog_;
    QPointer<QDialog> saveProblemDialog_;
    QPointer<QDialog> commandDialog_;
    QPointer<QDialog> importDialog_;
    StoreObserver* observer_ = nullptr;
    SteadyFocus* steadyFocus_;
    FocusReturn focusReturn_;
    PendingActivation activation_; // asked while the window was not on the screen
    int shows_ = 0; // the window's shows so far; a presentation remembers the one it was shown over
};

} // namespace vellorquin::ui
