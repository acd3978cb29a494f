#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

class StoreObserver;

// The menu of the tray item, rebuilt from the store each time it is about to show: the status line, start or
// stop recording, the mode switcher, the Mode submenu, transforming the selection, copying the latest
// transcript, "Open Lumaret" and "Quit".
class MenuContents final : public QMenu {
public:
    struct Actions {
        std::function<void()> openWindow;
        std::function<void()> quit;
        std::function<void(const std::string&)> copy;
    };

    MenuContents(AppStore& store, Actions actions, QWidget* parent = nullptr);

    // Re-reads the store; runs before every showing.
    void rebuild();

    QAction* statusItem() const { return status_; }
    QAction* recordItem() const { return record_; }
    QAction* modeSwitcherItem() const { return switcher_; }
    QMenu* modeMenu() const { return modes_; }
    QAction* transformItem() const { return transform_; }
    QAction* copyItem() const { return copy_; }
    QAction* openItem() const { return open_; }
    QAction* quitItem() const { return quit_; }

private:
    AppStore& store_;
    Actions actions_;
    QAction* status_;
    QAction* record_;
    QAction* switcher_;
    QMenu* modes_;
    QAction* transform_;
    QAction* copy_;
    QAction* open_;
    QAction* quit_;
};

// The tray item: "Lumaret" with the microphone symbol while recording and the waveform otherwise. It shows
// the store's failure notifications as desktop notifications.
class TrayItem final : public QObject {
public:
    TrayItem(AppStore& store, MenuContents::Actions actions, QObject* parent = nullptr);
    ~TrayItem() override;

    // Shows the item; false when the desktop has no tray (the application then runs on without it).
    bool show();
    MenuContents& menu() { return *menu_; }
    QSystemTrayIcon& icon() { return icon_; }
    // "mic.fill" or "waveform".
    const QString& symbol() const { return symbol_; }
    // The text of the last desktop notification shown.
    const QString& lastNotification() const { return lastNotification_; }

private:
    void refresh();

    AppStore& store_;
    std::unique_ptr<MenuContents> menu_;
    QSystemTrayIcon icon_;
    QString symbol_;
    QString lastNotification_;
    std::uint64_t notificationsShown_;
    StoreObserver* observer_;
};

} // namespace vellorquin::ui
