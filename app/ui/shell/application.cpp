#include "app/ui/shell/application.h"

#include "app/ui/shell/combo_box_accessibility.h"
#include "app/ui/shell/focus_proxy_accessibility.h"
#include "app/ui/shell/focused_wheel_filter.h"
#include "app/ui/shell/main_window.h"
#include "app/ui/shell/menu_accessibility.h"
#include "app/ui/shell/opened_urls.h"
#include "app/ui/shell/quit_controller.h"
#include "app/ui/shell/setup_destination.h"
#include "app/ui/shell/tray_menu.h"
#include "platform/qt/qt_application_chooser.h"
#include "platform/qt/qt_file_chooser.h"

#include <QCoreApplication>
#include <iostream>

namespace vellorquin::ui {
namespace {

// The program's choosers are made with its services, before the window: they open over it from now on, on its
// monitor. Without a parent a dialog is a window of its own, which opens on the monitor the pointer is on.
void openChoosersOver(QWidget& window, platform::FileChooser& files,
                      platform::ApplicationChooser* applications) {
    if (auto* chooser = dynamic_cast<platform::QtFileChooser*>(&files))
        chooser->setParent(&window);
    if (auto* chooser = dynamic_cast<platform::QtApplicationChooser*>(applications))
        chooser->setParent(&window);
}

} // namespace

Application::Application(platform::MainQueue& queue, AppStore::Services services, AppStore::Options options,
                         Desktop desktop, QObject* parent)
    : QObject(parent), desktop_(std::move(desktop)),
      quit_(std::make_unique<QuitController>(queue, desktop_.quit, nullptr, desktop_.quitDeadline)),
      store_(std::make_unique<AppStore>(queue, std::move(services), std::move(options))),
      context_{*store_,
               *desktop_.setupDestination,
               desktop_.permissions,
               desktop_.assistiveTechnologies,
               desktop_.copy,
               desktop_.x11Session,
               desktop_.applicationChooser,
               desktop_.windows,
               desktop_.openURL,
               desktop_.microphones,
               desktop_.hideSyncAndAutomation,
               desktop_.makeCalendarMeetings,
               desktop_.makeMeetingAppDetector} {
    quit_->setStore(store_.get());
    installFocusProxyAccessibility();
    installComboBoxAccessibility();
    installMenuAccessibility(*this);
    // For every window of the application, and the controls pages add later.
    QCoreApplication::instance()->installEventFilter(new FocusedWheelFilter(this));
    registerPages(pages_);
    window_ = std::make_unique<MainWindow>(context_, pages_, [this] { quit_->requestQuit(); });
    openChoosersOver(*window_, store_->fileChooser(), desktop_.applicationChooser.get());
    quit_->setWindow(window_.get());
    if (desktop_.translation)
        translationHost_ = std::make_unique<MeetingTranslationHost>(queue, store_->meetingTranslation(),
                                                                    desktop_.translation);
    tray_ = std::make_unique<TrayItem>(
        *store_,
        MenuContents::Actions{[this] { showWindow(); }, [this] { quit_->requestQuit(); }, desktop_.copy});
    // At another program's request (a link's command): what the request opens gives the keyboard back to the
    // program the user was typing in when it closes.
    store_->setApplicationActivator([this] {
        window_->noteFocusBeforeRequest();
        bringWindowForward();
    });
}

Application::~Application() {
    // The window and the tray observe the store: they go first.
    tray_.reset();
    translationHost_.reset();
    window_.reset();
    quit_->setStore(nullptr);
    store_.reset();
}

bool Application::showTray() {
    if (tray_->show())
        return true;
    std::cerr
        << "Lumaret: the desktop has no system tray; the application keeps running. Start Lumaret again to "
           "show its window.\n";
    return false;
}

void Application::showWindow() {
    window_->keepFocusAfterPresentations();
    bringWindowForward();
}

void Application::bringWindowForward() {
    window_->bringForward();
}

void Application::open(const QStringList& urls) {
    if (urls.isEmpty()) {
        showWindow();
        return;
    }
    openURLs(*store_, urls);
}

} // namespace vellorquin::ui
