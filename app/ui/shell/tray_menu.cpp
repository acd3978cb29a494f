#include "app/ui/shell/tray_menu.h"

#include "app/core/app_store.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <chrono>

namespace vellorquin::ui {

MenuContents::MenuContents(AppStore& store, Actions actions, QWidget* parent)
    : QMenu(parent), store_(store), actions_(std::move(actions)) {
    status_ = addAction(QString());
    status_->setEnabled(false);
    record_ = addAction(QString());
    connect(record_, &QAction::triggered, this,
            [this] { store_.toggleRecording(false, std::nullopt, std::nullopt, false); });
    switcher_ = addAction(QStringLiteral("Mode switcher…"));
    connect(switcher_, &QAction::triggered, this, [this] { store_.showModeSwitcher(); });
    modes_ = addMenu(QStringLiteral("Mode"));
    transform_ = addAction(QStringLiteral("Transform selection with current mode"));
    connect(transform_, &QAction::triggered, this,
            [this] { store_.transformSelection(std::nullopt, std::nullopt); });
    copy_ = addAction(QStringLiteral("Copy latest transcript"));
    connect(copy_, &QAction::triggered, this, [this] {
        if (actions_.copy)
            actions_.copy(store_.latestText());
    });
    addSeparator();
    open_ = addAction(QStringLiteral("Open Lumaret"));
    connect(open_, &QAction::triggered, this, [this] {
        if (actions_.openWindow)
            actions_.openWindow();
    });
    quit_ = addAction(QStringLiteral("Quit"));
    quit_->setMenuRole(QAction::QuitRole); // as the window's Quit: it leaves the program
    connect(quit_, &QAction::triggered, this, [this] {
        if (actions_.quit)
            actions_.quit();
    });
    connect(this, &QMenu::aboutToShow, this, [this] { rebuild(); });
    rebuild();
}

void MenuContents::rebuild() {
    status_->setText(platform::qtText(store_.statusLine()));
    record_->setText(store_.isRecording() ? QStringLiteral("Stop recording")
                                          : QStringLiteral("Start recording"));
    record_->setEnabled(store_.canToggleRecording());
    switcher_->setEnabled(!store_.busy());
    modes_->clear();
    for (const DictationMode& mode : store_.library().modes) {
        QAction* item = modes_->addAction(platform::qtText(mode.name));
        const platform::Uuid id = mode.id;
        connect(item, &QAction::triggered, this, [this, id] { store_.chooseMode(id); });
    }
    modes_->setEnabled(!store_.busy());
    modes_->menuAction()->setEnabled(!store_.busy());
    transform_->setEnabled(!store_.busy() && store_.library().settings.captureSelectedText);
    copy_->setEnabled(!store_.latestText().empty());
}

TrayItem::TrayItem(AppStore& store, MenuContents::Actions actions, QObject* parent)
    : QObject(parent), store_(store), menu_(std::make_unique<MenuContents>(store, std::move(actions))),
      notificationsShown_(store.failureNotificationCount()) {
    icon_.setToolTip(QStringLiteral("Lumaret"));
    icon_.setContextMenu(menu_.get());
    observer_ = new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

TrayItem::~TrayItem() {
    icon_.hide();
}

bool TrayItem::show() {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    icon_.show();
    return true;
}

void TrayItem::refresh() {
    if (store_.failureNotificationCount() != notificationsShown_) {
        notificationsShown_ = store_.failureNotificationCount();
        lastNotification_ = platform::qtText(store_.failureNotification());
        icon_.showMessage(
            QStringLiteral("Lumaret"), lastNotification_, QSystemTrayIcon::Warning,
            static_cast<int>(std::chrono::milliseconds(AppStore::kFailureNoticeDuration).count()));
    }
    const QString symbol = store_.isRecording() ? QStringLiteral("mic.fill") : QStringLiteral("waveform");
    if (symbol == symbol_)
        return;
    symbol_ = symbol;
    icon_.setIcon(symbolIcon(symbol_, store_.isRecording() ? recordingRed() : mint()));
}

} // namespace vellorquin::ui
