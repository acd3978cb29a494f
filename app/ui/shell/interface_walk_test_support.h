#pragma once

#include "app/core/app_store.h"
#include "app/ui/shell/application.h"
#include "app/ui/shell/disclosure_group.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/history_list.h"
#include "app/ui/shell/history_model.h"
#include "app/ui/shell/main_window.h"
#include "app/ui/shell/quit_controller.h"
#include "app/ui/shell/sidebar.h"
#include "app/ui/shell/tray_menu.h"
#include "platform/enum_names.h"
#include "testing/platform/qt/qt_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vellorquin::ui {

// What the interface offers, walked to any depth as a user trying everything would: every button of every
// page (a button with a menu by its items) and of the window's menus, every window that a press opens, every
// button inside that window in each state its presses lead it to (a guide's next step, a sheet's second
// step), the windows those open in turn, and so on; each window is closed at the end as Escape closes it,
// and what that opens (a question whether to discard what was typed) is walked too. A window is found as Qt
// shows it, also from within the loop of a dialog that runs until it closes (the choosers').
//
// A press is known by the way to it: the first press (a page's control, a request of the store, a menu
// item), then each control pressed inside the window the one before opened, or inside the same window in the
// state the one before left it in. A window that a press inside it closed before all of it was walked is
// opened again by pressing what opened it, and walked on from there; reach() presses a way again, in a new
// start too.
//
// Besides the pages and the window's menus, the walk presses the items of the tray's menu, every keyboard
// shortcut the window and its pages register, and the items of every context menu a widget opens. What
// destroys data is pressed too (a button drawn destructive, the destructive answer of a question): the walk
// runs on a throwaway library, the test's own. Only what leaves the program is not pressed, by the rule the
// program states for it (whyNotPressed). Some windows are not walked, each with its reason (the test's
// notAWindow, and Qt's file dialog), nor the edit menu that Qt gives a text.
class InterfaceWalk final : public QObject {
public:
    using Way = std::vector<std::string>;

    struct Hooks {
        // A window of the way opens (each time it does): the test checks it, types into it.
        std::function<void(QWidget& window, const Way& way, bool first)> opened;
        // Why a window shown is not a window to walk; none: it is. notADialog() by default.
        std::function<std::optional<std::string>(const QWidget& window)> notAWindow = notADialog;
        // After each first press and what it opened: puts back what it changed (the library, a capture).
        std::function<void()> restore;
    };
    // A window not walked, or a control not pressed, with the rule that leaves it.
    struct Passed {
        std::string what;
        Way way;
        std::string rule;
    };

    InterfaceWalk(Application& application, Hooks hooks)
        : application_(application), hooks_(std::move(hooks)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~InterfaceWalk() override { QCoreApplication::instance()->removeEventFilter(this); }

    // Every control of every page of the sidebar and of the window around the pages, each pressed as the page
    // shows it; what only shows after a press (a row's editor) is pressed in a later round.
    void walkPages() {
        MainWindow& window = application_.window();
        for (SidebarPage page : window.sidebar().pages()) {
            for (int round = 0; round < 4; ++round) {
                showPage(page);
                bool pressedAny = false;
                for (const auto& [key, control] : pageControls(page)) {
                    if (!control || !waits(Way{key}))
                        continue;
                    if (const std::optional<std::string> rule = whyNotPressed(*control)) {
                        pass(key, {}, *rule);
                        continue;
                    }
                    showPage(page);
                    if (!control || !usable(*control))
                        continue; // gone or hidden by an earlier press: found again in the next round
                    pressedAny = true;
                    walkFrom(key, [this, page, key] {
                        showPage(page);
                        QObject* again = controlNamed(pageControls(page), key);
                        return again && usable(*again) && noted(*again);
                    });
                }
                if (!pressedAny)
                    break;
            }
        }
    }

    // Every item of the window's menus (Import, Start recording, …).
    void walkMenus() {
        for (QAction* menu : application_.window().menuBar()->actions()) {
            if (!menu->menu())
                continue;
            for (QAction* item : menu->menu()->actions()) {
                if (item->isSeparator() || !item->isEnabled())
                    continue;
                const std::string key = "menu / " + nameOf(*item).toStdString();
                if (const std::optional<std::string> rule = whyNotPressed(*item)) {
                    pass(key, {}, *rule);
                    continue;
                }
                walkFrom(key, [item = QPointer<QAction>(item)] { return item && press(*item); });
            }
        }
    }

    // Every item of the tray's menu, as the menu shows when it opens (a submenu by its items).
    void walkTray() {
        // Each by its name: the menu makes its items again each time it is about to show.
        for (const auto& [key, listed] : trayItems()) {
            QObject* item = controlNamed(trayItems(), key);
            if (!item || !usable(*item))
                continue;
            if (const std::optional<std::string> rule = whyNotPressed(*item)) {
                pass(key, {}, *rule);
                continue;
            }
            walkFirst(key, [this, key] {
                QObject* again = controlNamed(trayItems(), key);
                return again && usable(*again) && press(*again);
            });
        }
    }

    // Every keyboard shortcut that the window and its pages register (an item's, a QShortcut's, a button's
    // mnemonic), each pressed as the keyboard sends it to the window, on the first page that has it.
    void walkShortcuts() {
        for (SidebarPage page : application_.window().sidebar().pages()) {
            showPage(page);
            for (const auto& [key, owner] : shortcuts()) {
                if (walkedFirst_.contains(Way{key}) || !owner)
                    continue;
                if (const std::optional<std::string> rule = whyNotPressed(*owner)) {
                    pass(key, {}, *rule);
                    continue;
                }
                walkFirst(key, [this, page, key] {
                    showPage(page);
                    for (const auto& [name, shortcut] : shortcuts())
                        if (name == key && shortcut)
                            return pressKeys(sequenceOf(*shortcut));
                    return false;
                });
            }
        }
    }

    // Every context menu of the window, on each page: each widget's, as the Menu key opens it, its items
    // pressed. A menu that several widgets open (a parent's, reached from its children) is walked once. The
    // edit menu Qt gives a text (a field, a selectable label, a spin box) is Qt's own: passed by.
    void walkContextMenus() {
        std::set<std::string> menus; // by their items
        for (SidebarPage page : application_.window().sidebar().pages()) {
            showPage(page);
            for (const auto& [holder, widget] : contextHolders(page)) {
                std::vector<std::string> items;
                if (!widget || !withContextMenu(*widget, [&](QMenu& menu) { items = itemsOf(menu); }))
                    continue;
                if (givesQtsOwnMenu(*widget)) {
                    pass("the context menu of a Qt widget", {holder},
                         "Qt's own (a text's edit menu, a scroll bar's): its items are Qt's, not the "
                         "program's");
                    continue;
                }
                std::string all;
                for (const std::string& item : items)
                    all += item + "\n";
                if (!menus.insert(all).second)
                    continue;
                for (const std::string& item : items) {
                    walkFirst(holder + " / " + item, [this, page, holder, item] {
                        showPage(page);
                        QWidget* again = nullptr;
                        for (const auto& [name, found] : contextHolders(page))
                            if (name == holder)
                                again = found;
                        bool pressed = false;
                        if (again)
                            withContextMenu(*again, [&](QMenu& menu) { pressed = pressItem(menu, item); });
                        return pressed;
                    });
                }
            }
        }
    }

    // Runs `request` (what the store or another program asks for) as the first press of a way named `name`,
    // and walks what it opens; this walk's reach() runs it again by that name.
    void walkRequest(const std::string& name, std::function<void()> request) {
        requests_[name] = std::move(request);
        walkFrom(name, [this, name] {
            requests_.at(name)();
            return true;
        });
    }

    // Presses `way` again, as the program is now: the window its presses leave open last, or, when none is,
    // the page of its first press. None, with the failure that says which press was not there.
    QWidget* reach(const Way& way) {
        reaching_ = true;
        shownWhileReaching_.clear();
        QWidget* holder = nullptr;
        const auto done = [this](QWidget* reached) {
            reaching_ = false;
            return reached;
        };
        const std::string& first = way.at(0);
        if (requests_.contains(first)) {
            requests_.at(first)();
        } else if (firstPresses_.contains(first)) {
            firstPresses_.at(first)();
        } else if (first.starts_with("menu / ")) {
            QAction* item = nullptr;
            for (QAction* menu : application_.window().menuBar()->actions())
                if (menu->menu())
                    for (QAction* candidate : menu->menu()->actions())
                        if ("menu / " + nameOf(*candidate).toStdString() == first)
                            item = candidate;
            if (!item) {
                ADD_FAILURE() << "no menu item " << first;
                return done(nullptr);
            }
            item->trigger();
        } else {
            // A control of the window around the pages is pressed over the page shown now.
            const SidebarPage page = pageOf(first).value_or(application_.store().page());
            showPage(page);
            holder = application_.window().pageWidget();
            QObject* control = controlNamed(pageControls(page), first);
            if (!control) {
                ADD_FAILURE() << "no control " << first;
                return done(nullptr);
            }
            press(*control);
        }
        settle();
        for (std::size_t step = 1;; ++step) {
            if (QWidget* opened = lastShown())
                holder = opened;
            if (step == way.size())
                return done(holder);
            QObject* control = holder && holder != application_.window().pageWidget()
                                   ? controlNamed(windowControls(*holder), way[step])
                                   : nullptr;
            if (!control) {
                ADD_FAILURE() << "no control " << way[step] << " on the way " << shown(way);
                return done(nullptr);
            }
            press(*control);
            settle();
        }
    }

    // The controls of `page` that a walk presses (not those its rules leave, nor the window's around the
    // page), by the names reach() and pressOn() take, as the page shows them now.
    std::vector<std::string> pressableOn(SidebarPage page) {
        showPage(page);
        const std::string prefix = std::string(platform::toString(page)) + " / ";
        std::vector<std::string> names;
        for (const auto& [key, control] : pageControls(page))
            if (control && key.starts_with(prefix) && usable(*control) && !whyNotPressed(*control))
                names.push_back(key);
        return names;
    }
    // The control of `page` named `key`, as the page shows it now: a button, or an item of a button's menu;
    // none when the page shows none of that name that can be pressed.
    QObject* controlOn(SidebarPage page, const std::string& key) {
        showPage(page);
        QObject* control = controlNamed(pageControls(page), key);
        return control && usable(*control) ? control : nullptr;
    }
    // Presses it; false when there is none.
    bool pressOn(SidebarPage page, const std::string& key) {
        QObject* control = controlOn(page, key);
        if (!control)
            return false;
        press(*control);
        settle();
        return true;
    }

    // Shows the page with all it holds in sight: every group open, and a transcript's card over its row, as
    // the pointer brings it over each row in turn.
    void showPage(SidebarPage page) {
        MainWindow& window = application_.window();
        if (application_.store().page() != page || window.shownPage() != page) {
            application_.store().setPage(page);
            settle();
        }
        for (QWidget* widget : window.pageWidget()->findChildren<QWidget*>()) {
            if (auto* group = dynamic_cast<DisclosureGroup*>(widget); group && !group->isOpen())
                group->setOpen(true);
            if (auto* list = dynamic_cast<HistoryList*>(widget))
                for (int row = 0; row < list->rows().rowCount(); ++row)
                    list->cardAt(row);
        }
        settle();
    }

    // The windows walked (one for each way that opened one), how many presses the deepest lay behind, and
    // what was passed by with its rule.
    int windows() const { return static_cast<int>(records_.size()); }
    int depth() const { return depth_; }
    const std::vector<Passed>& passed() const { return passed_; }
    // The presses made of what destroys data (a button drawn destructive, the destructive answer of a
    // question), by the control's name.
    const std::set<std::string>& destructivePresses() const { return destructive_; }
    // The first presses made, by name ("tray / Open Lumaret", "shortcut / Ctrl+O (…)", a page's control).
    std::vector<std::string> firstPresses() const {
        std::vector<std::string> names;
        for (const Way& way : walkedFirst_)
            names.push_back(way.at(0));
        return names;
    }

    static std::string shown(const Way& way) {
        std::string text;
        for (const std::string& step : way)
            text += (text.empty() ? "" : " \u203A ") + step;
        return text;
    }

    // The name a control goes by for a user: what assistive technologies read, else its text.
    static QString nameOf(const QObject& control) {
        if (const auto* action = qobject_cast<const QAction*>(&control))
            return action->text();
        const auto& widget = static_cast<const QWidget&>(control);
        if (!widget.accessibleName().isEmpty())
            return widget.accessibleName();
        if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
            if (!button->text().isEmpty())
                return button->text();
            if (!button->toolTip().isEmpty())
                return button->toolTip();
        }
        return widget.metaObject()->className();
    }

    // What a window is called: its title, else a message box's text, else its class.
    static std::string describe(const QWidget& window) {
        if (!window.windowTitle().isEmpty())
            return window.windowTitle().toStdString();
        if (const auto* box = qobject_cast<const QMessageBox*>(&window); box && !box->text().isEmpty())
            return box->text().toStdString();
        return window.metaObject()->className();
    }

    // The windows that are not dialogs of the main window by design, each with why: they are not walked, and
    // nothing of the main window's is asked of them; none for every other window.
    static std::optional<std::string> notADialog(const QWidget& window) {
        if (window.windowType() == Qt::ToolTip)
            return "a tooltip, or the tray's balloon where the desktop has no notifications, is shown at the "
                   "pointer or at the tray icon";
        if (window.windowType() == Qt::Popup)
            return "a menu or a list (the tray menu too) opens at the control or icon that opened it, placed "
                   "by Qt, not by the window manager";
        if (window.windowType() == Qt::Tool && window.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
            return "a floating panel (recording overlay, mode switcher, model readiness, copy panel) floats "
                   "over every program on the monitor the user works on and never takes the keyboard";
        return std::nullopt;
    }

    // Why a control is not pressed: it leaves the program, as the program marks it: the quit role of an item
    // (the window's and the tray's Quit), and the answer of the quit's warning about unsaved changes that
    // quits all the same. Everything else is pressed, what destroys data included.
    std::optional<std::string> whyNotPressed(const QObject& control) const {
        if (const auto* action = qobject_cast<const QAction*>(&control)) {
            if (action->menuRole() == QAction::QuitRole)
                return "leaves the program (the quit role)";
            return std::nullopt;
        }
        const auto* button = qobject_cast<const QAbstractButton*>(&control);
        const QMessageBox* warning = application_.quit().unsavedChangesWarning();
        if (button && warning && button->window() == warning &&
            warning->buttonRole(const_cast<QAbstractButton*>(button)) == QMessageBox::DestructiveRole)
            return "leaves the program (the quit's answer to its warning about unsaved changes)";
        return std::nullopt;
    }

    // Whether pressing `control` destroys data, as the program draws it: a button drawn destructive, or the
    // destructive answer of a question.
    static bool destroysData(const QObject& control) {
        const auto* button = qobject_cast<const QAbstractButton*>(&control);
        if (!button)
            return false;
        auto* answer = const_cast<QAbstractButton*>(button);
        if (const auto* box = qobject_cast<const QMessageBox*>(button->window());
            box && box->buttonRole(answer) == QMessageBox::DestructiveRole)
            return true;
        for (const auto* box : button->window()->findChildren<const QDialogButtonBox*>())
            if (box->buttonRole(answer) == QDialogButtonBox::DestructiveRole)
                return true;
        return isDestructive(*button);
    }

    // Lets the program follow a press: its events, the saves it asked for, and the widgets it let go (which a
    // loop run from within a press would otherwise keep, shown, until the walk returns).
    void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        platform::qt_testing::processEventsUntil([this] { return !application_.store().isSaving(); });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

protected:
    // A window that Qt shows is walked once the event loop turns again: from within the loop of a dialog that
    // runs until it closes, too.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || event->spontaneous() || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow() || widget == &application_.window())
            return false;
        if (reaching_) {
            shownWhileReaching_.emplace_back(widget);
            return false;
        }
        if (walking_ == 0)
            return false;
        if (widget->property(kWalking).toBool())
            return false; // shown again while it is walked (put back over the window)
        const Way way = pressing_.empty() ? Way{"shown by itself"} : pressing_.back();
        QTimer::singleShot(0, widget, [this, widget, way] { walkWindow(*widget, way); });
        return false;
    }

private:
    static constexpr const char* kWalking = "interfaceWalkWalking";
    // A press that opens its window again this often without its walk coming further is a fault of the walk
    // or of the program; a window pressed in this often keeps making new states.
    static constexpr int kMostPresses = 40;
    static constexpr int kMostPressesInAWindow = 400;
    static constexpr const char* kClosed = "";

    struct Key {
        std::string state;
        std::string control;
        auto operator<=>(const Key&) const = default;
    };
    // What the walk knows of the window a way opens: its states (by what they show) with their controls, the
    // presses made in each, and the state each press led to.
    struct Record {
        std::map<std::string, std::vector<std::string>> states;
        std::set<Key> pressed;
        std::map<Key, std::string> leadsTo; // kClosed: the press closed the window
        std::set<std::string> unreachable;  // states no known road leads back to from an opening
        bool escaped = false;
        bool abandoned = false;
        int presses = 0;
    };
    using Controls = std::vector<std::pair<std::string, QPointer<QObject>>>;

    static bool usable(const QObject& control) {
        if (const auto* action = qobject_cast<const QAction*>(&control))
            return action->isEnabled() && action->isVisible();
        const auto& widget = static_cast<const QWidget&>(control);
        return widget.isVisible() && widget.isEnabled();
    }
    static bool press(QObject& control) {
        if (auto* action = qobject_cast<QAction*>(&control))
            action->trigger();
        else if (auto* button = qobject_cast<QAbstractButton*>(&control))
            button->click();
        else
            return false;
        return true;
    }
    static QObject* controlNamed(const Controls& controls, const std::string& key) {
        for (const auto& [name, control] : controls)
            if (name == key)
                return control;
        return nullptr;
    }
    static bool opensAGroup(const QAbstractButton& button) {
        const auto* group = dynamic_cast<const DisclosureGroup*>(button.parentWidget());
        return group && group->header() == &button;
    }

    // The buttons among `buttons` named after `where`, a button with a menu by the menu's items; repeated
    // names are told apart by their place among those of the name.
    static Controls controlsNamed(const std::vector<std::pair<std::string, QAbstractButton*>>& buttons) {
        Controls found;
        std::map<std::string, int> named;
        const auto add = [&](const std::string& where, QObject& control) {
            const std::string name = where + " / " + nameOf(control).toStdString();
            found.emplace_back(name + " #" + std::to_string(named[name]++), &control);
        };
        for (const auto& [where, button] : buttons) {
            QMenu* menu = nullptr;
            if (auto* push = qobject_cast<QPushButton*>(button))
                menu = push->menu();
            else if (auto* tool = qobject_cast<QToolButton*>(button))
                menu = tool->menu();
            if (!menu) {
                add(where, *button);
                continue;
            }
            for (QAction* item : menu->actions())
                if (!item->isSeparator() && item->isVisible())
                    add(where + " / " + nameOf(*button).toStdString(), *item);
        }
        return found;
    }

    // The page's buttons and the window's own around it.
    Controls pageControls(SidebarPage page) const {
        MainWindow& window = application_.window();
        std::vector<std::pair<std::string, QAbstractButton*>> buttons;
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
            if (!button->isVisible() || button->window() != &window ||
                window.sidebar().isAncestorOf(button) || opensAGroup(*button))
                continue;
            buttons.emplace_back(window.pageWidget()->isAncestorOf(button)
                                     ? std::string(platform::toString(page))
                                     : std::string("window"),
                                 button);
        }
        return controlsNamed(buttons);
    }
    static std::optional<SidebarPage> pageOf(const std::string& key) {
        return platform::fromString<SidebarPage>(key.substr(0, key.find(" / ")));
    }

    // The buttons of `window` that can be pressed now (not those of the windows over it).
    static Controls windowControls(QWidget& window) {
        std::vector<std::pair<std::string, QAbstractButton*>> buttons;
        const std::string where = describe(window);
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
            if (button->window() == &window && usable(*button))
                buttons.emplace_back(where, button);
        Controls found = controlsNamed(buttons);
        std::erase_if(found, [](const auto& control) { return !usable(*control.second); });
        return found;
    }
    // What `window` shows now, by which its states are told apart: its texts and the names of its controls
    // and fields.
    static std::string stateOf(QWidget& window) {
        std::set<std::string> parts;
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (widget->window() != &window || !widget->isVisible())
                continue;
            if (const auto* label = qobject_cast<const QLabel*>(widget))
                parts.insert("text " + label->text().toStdString());
            else if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
                     button && button->isEnabled())
                parts.insert("control " + nameOf(*widget).toStdString() +
                             (button->isCheckable() && button->isChecked() ? " (on)" : ""));
            else if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
                     qobject_cast<const QTextEdit*>(widget))
                parts.insert("field " + nameOf(*widget).toStdString());
        }
        std::string state;
        for (const std::string& part : parts)
            state += part + "\n";
        return state;
    }

    // Presses `control` as the walk's own press, noting it when it destroys data.
    bool noted(QObject& control) {
        if (destroysData(control))
            destructive_.insert(nameOf(control).toStdString());
        return press(control);
    }

    // The first press of a way that reach() makes again by its name.
    void walkFirst(const std::string& name, std::function<bool()> act) {
        firstPresses_[name] = act;
        walkFrom(name, act);
    }

    Controls trayItems() const {
        Controls items;
        menuItems(application_.tray().menu(), "tray", items);
        return items;
    }
    // The items of `menu` and of its submenus, as they show once it is about to show.
    static void menuItems(QMenu& menu, const std::string& where, Controls& items) {
        Q_EMIT menu.aboutToShow();
        for (QAction* item : menu.actions()) {
            if (item->isSeparator() || !item->isVisible())
                continue;
            const std::string name = where + " / " + nameOf(*item).toStdString();
            if (item->menu())
                menuItems(*item->menu(), name, items);
            else
                items.emplace_back(name, item);
        }
    }

    // The shortcuts of the window and of the page it shows, by their keys and what they do: the items, the
    // QShortcuts and the buttons that have one, enabled.
    Controls shortcuts() const {
        Controls found;
        MainWindow& window = application_.window();
        const auto add = [&](const QKeySequence& keys, const QString& what, QObject& owner) {
            if (!keys.isEmpty())
                found.emplace_back("shortcut / " + keys.toString(QKeySequence::PortableText).toStdString() +
                                       " (" + what.toStdString() + ")",
                                   &owner);
        };
        for (QAction* action : window.findChildren<QAction*>())
            if (action->isEnabled())
                add(action->shortcut(), QString(action->text()).remove(QLatin1Char('&')), *action);
        for (QShortcut* shortcut : window.findChildren<QShortcut*>())
            if (shortcut->isEnabled())
                add(shortcut->key(), nameOf(*shortcut->parent()), *shortcut);
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
            if (button->isVisible() && button->isEnabled())
                add(button->shortcut(), nameOf(*button), *button);
        return found;
    }
    static QKeySequence sequenceOf(const QObject& owner) {
        if (const auto* action = qobject_cast<const QAction*>(&owner))
            return action->shortcut();
        if (const auto* shortcut = qobject_cast<const QShortcut*>(&owner))
            return shortcut->key();
        return static_cast<const QAbstractButton&>(owner).shortcut();
    }
    // Sends `keys` to the widget that has the keyboard in the window, as the keyboard does.
    bool pressKeys(const QKeySequence& keys) {
        MainWindow& window = application_.window();
        window.activateWindow();
        QWidget* focus = QApplication::focusWidget();
        QWidget& target = focus && focus->window() == &window ? *focus : static_cast<QWidget&>(window);
        for (int i = 0; i < keys.count(); ++i)
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent key(type, keys[i].key(), keys[i].keyboardModifiers());
                QApplication::sendEvent(&target, &key);
            }
        return true;
    }

    // The widgets of the window, with the page shown, that a context menu may be asked of: visible, named as
    // a user knows them, told apart by their place among those of the name.
    std::vector<std::pair<std::string, QPointer<QWidget>>> contextHolders(SidebarPage page) const {
        MainWindow& window = application_.window();
        std::vector<std::pair<std::string, QPointer<QWidget>>> found;
        std::map<std::string, int> named;
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->window() != &window)
                continue;
            const std::string where =
                window.pageWidget()->isAncestorOf(widget) ? std::string(platform::toString(page)) : "window";
            const std::string name = "context / " + where + " / " + nameOf(*widget).toStdString();
            found.emplace_back(name + " #" + std::to_string(named[name]++), widget);
        }
        return found;
    }
    // Asks `widget` for its context menu as the Menu key does, and runs `act` on the menu while it is shown
    // (from within its own loop too, for a menu that runs until it closes); then closes it. False when no
    // menu opened.
    static bool withContextMenu(QWidget& widget, const std::function<void(QMenu&)>& act) {
        struct Catcher final : QObject {
            const std::function<void(QMenu&)>& act;
            bool caught = false;
            explicit Catcher(const std::function<void(QMenu&)>& acting) : act(acting) {
                QCoreApplication::instance()->installEventFilter(this);
            }
            ~Catcher() override { QCoreApplication::instance()->removeEventFilter(this); }
            bool eventFilter(QObject* watched, QEvent* event) override {
                auto* menu = qobject_cast<QMenu*>(watched);
                if (event->type() != QEvent::Show || !menu || !menu->isWindow() || caught)
                    return false;
                caught = true;
                QTimer::singleShot(0, menu, [this, menu] {
                    act(*menu);
                    if (menu->isVisible())
                        menu->close();
                });
                return false;
            }
        } catcher(act);
        const QPoint centre = widget.rect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, centre, widget.mapToGlobal(centre));
        QApplication::sendEvent(&widget, &event);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return catcher.caught;
    }
    // The items of a menu shown, a submenu's by its path.
    static std::vector<std::string> itemsOf(QMenu& menu, const std::string& where = {}) {
        std::vector<std::string> items;
        for (QAction* item : menu.actions()) {
            if (item->isSeparator() || !item->isVisible() || !item->isEnabled())
                continue;
            const std::string name = where + nameOf(*item).toStdString();
            if (item->menu()) {
                const std::vector<std::string> inner = itemsOf(*item->menu(), name + " / ");
                items.insert(items.end(), inner.begin(), inner.end());
            } else {
                items.push_back(name);
            }
        }
        return items;
    }
    // Chooses the item of the menu shown with the keyboard, as Enter on it does; a submenu's is triggered.
    static bool pressItem(QMenu& menu, const std::string& item) {
        for (QAction* action : menu.actions()) {
            const std::string name = nameOf(*action).toStdString();
            if (action->menu() && item.starts_with(name + " / ")) {
                for (QAction* inner : action->menu()->actions())
                    if (name + " / " + nameOf(*inner).toStdString() == item && inner->isEnabled()) {
                        inner->trigger();
                        menu.close();
                        return true;
                    }
            } else if (name == item && action->isEnabled()) {
                menu.setActiveAction(action);
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(&menu, &enter);
                return true;
            }
        }
        return false;
    }
    // Whether the menu that `widget` opens is the one its Qt class gives (a field's edit menu, a scroll
    // bar's): a widget of Qt's own that the program leaves to its default menu (a widget of ours is not, nor
    // one the program gives a menu of its own).
    static bool givesQtsOwnMenu(const QWidget& widget) {
        return widget.contextMenuPolicy() == Qt::DefaultContextMenu &&
               std::string_view(typeid(widget).name()).find("vellorquin") == std::string_view::npos;
    }

    void pass(const std::string& what, const Way& way, const std::string& rule) {
        for (const Passed& known : passed_)
            if (known.what == what && known.rule == rule)
                return;
        passed_.push_back({what, way, rule});
    }

    // Whether the window that `way` opened has something left to walk: a press not made in one of its
    // states, a window behind a press with something left, or its closing.
    bool waits(const Way& way) const {
        const auto found = records_.find(way);
        if (found == records_.end())
            return !walkedFirst_.contains(way);
        const Record& record = found->second;
        if (record.abandoned)
            return false;
        if (!record.escaped)
            return true;
        for (const auto& [state, controls] : record.states)
            if (!record.unreachable.contains(state))
                for (const std::string& control : controls)
                    if (waits(record, way, {state, control}))
                        return true;
        return false;
    }
    bool waits(const Record& record, const Way& way, const Key& key) const {
        if (!record.pressed.contains(key))
            return true;
        Way behind = way;
        behind.push_back(key.control);
        return records_.contains(behind) && waits(behind);
    }

    // The first press of a way and what it opens, made again while the windows behind it have something left
    // to walk (a window that closed itself before the end).
    void walkFrom(const std::string& name, const std::function<bool()>& act) {
        const Way way{name};
        walkedFirst_.insert(way);
        ++walking_;
        for (int attempt = 0;; ++attempt) {
            if (attempt == kMostPresses) {
                ADD_FAILURE() << name << " opened its windows " << kMostPresses
                              << " times without their walk coming to an end";
                abandon(way);
                break;
            }
            pressing_.push_back(way);
            const bool pressed = act();
            settle();
            pressing_.pop_back();
            closeWhatIsLeft(name);
            if (hooks_.restore)
                hooks_.restore();
            settle();
            if (!pressed || !waits(way))
                break;
        }
        --walking_;
    }

    void abandon(const Way& way) {
        if (auto found = records_.find(way); found != records_.end())
            found->second.abandoned = true;
        for (auto& [other, record] : records_)
            if (other.size() > way.size() && std::equal(way.begin(), way.end(), other.begin()))
                record.abandoned = true;
    }

    // The windows that the first press of a way left open once its walk is over: each a fault, closed.
    void closeWhatIsLeft(const std::string& name) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || widget == &application_.window() ||
                (hooks_.notAWindow && hooks_.notAWindow(*widget)))
                continue;
            ADD_FAILURE() << name << " left a window open: \"" << describe(*widget) << "\"";
            close(*widget);
        }
    }

    static void close(QWidget& window) {
        if (auto* dialog = qobject_cast<QDialog*>(&window))
            dialog->done(QDialog::Rejected); // without a question: as its own Cancel once it was answered
        else
            window.close();
    }

    // Walks a window that `way` opened: checked by the test, every press of each of its states made, then
    // closed as Escape closes it.
    void walkWindow(QWidget& window, const Way& way) {
        if (!window.isVisible() || window.property(kWalking).toBool())
            return;
        if (hooks_.notAWindow)
            if (const std::optional<std::string> rule = hooks_.notAWindow(window)) {
                pass(describe(window), way, *rule);
                if (window.windowType() != Qt::Tool)
                    window.close();
                return;
            }
        window.setProperty(kWalking, true);
        const QPointer<QWidget> alive(&window);
        const bool first = !records_.contains(way);
        Record& record = records_[way];
        depth_ = std::max(depth_, static_cast<int>(way.size()));
        if (hooks_.opened)
            hooks_.opened(window, way, first);
        if (!alive || !alive->isVisible())
            return;
        if (qobject_cast<QFileDialog*>(&window)) {
            // Qt's own: its buttons walk the file system, and a file chosen there is the user's answer.
            pass(describe(window), way, "Qt's file dialog: its controls are Qt's, not the program's");
            record.escaped = true;
            close(window);
            return;
        }
        const std::string where = describe(window);
        std::string openedIn; // the state the window opened in
        while (alive && alive->isVisible() && !record.abandoned) {
            const std::string state = stateOf(window);
            if (openedIn.empty())
                openedIn = state;
            std::vector<std::string>& keys = record.states[state];
            keys.clear();
            const Controls controls = windowControls(window);
            QObject* next = nullptr;
            std::string nextKey;
            for (const auto& [key, control] : controls) {
                if (const std::optional<std::string> rule = whyNotPressed(*control)) {
                    Way at = way;
                    at.push_back(key);
                    pass(key, at, *rule);
                    continue;
                }
                keys.push_back(key);
                if (!next && waits(record, way, {state, key})) {
                    next = control;
                    nextKey = key;
                }
            }
            if (!next) {
                // A press that leads towards a state with something left, the fewest first.
                nextKey = towardsWhatWaits(record, way, state);
                next = nextKey.empty() ? nullptr : controlNamed(controls, nextKey);
            }
            if (!next)
                break;
            if (++record.presses > kMostPressesInAWindow) {
                ADD_FAILURE() << "\"" << where << "\" (" << shown(way)
                              << ") keeps changing as it is pressed in";
                abandon(way);
                break;
            }
            record.pressed.insert({state, nextKey});
            Way behind = way;
            behind.push_back(nextKey);
            pressing_.push_back(behind);
            noted(*next);
            settle();
            pressing_.pop_back();
            record.leadsTo[{state, nextKey}] = alive && alive->isVisible() ? stateOf(window) : kClosed;
        }
        // What waits in a state that no road known from this opening leads to (it depended on something the
        // walk does not see) waits in vain: opening the window again would not reach it either.
        if (!openedIn.empty())
            for (const auto& [state, controls] : record.states)
                if (!reachable(record, openedIn).contains(state) && record.unreachable.insert(state).second)
                    pass(where + " in a state not reached again", way,
                         "the presses that led there lead elsewhere now");
        if (alive && alive->isVisible() && !record.escaped) {
            record.escaped = true;
            Way behind = way;
            behind.push_back(where + " / Escape");
            pressing_.push_back(behind);
            if (auto* dialog = qobject_cast<QDialog*>(&window))
                dialog->reject();
            else
                window.close();
            settle();
            pressing_.pop_back();
        }
        if (alive) {
            alive->setProperty(kWalking, false);
            if (alive->isVisible())
                close(*alive);
        }
        settle();
    }

    // The first press of the shortest known road from `state` to a state with something left to walk;
    // empty when none is known.
    std::string towardsWhatWaits(const Record& record, const Way& way, const std::string& state) const {
        std::map<std::string, std::string> firstPress{{state, ""}};
        std::deque<std::string> open{state};
        while (!open.empty()) {
            const std::string at = open.front();
            open.pop_front();
            for (const auto& [key, to] : record.leadsTo) {
                if (key.state != at || to == kClosed || firstPress.contains(to))
                    continue;
                firstPress[to] = at == state ? key.control : firstPress.at(at);
                const auto shownThere = record.states.find(to);
                if (shownThere != record.states.end())
                    for (const std::string& control : shownThere->second)
                        if (waits(record, way, {to, control}))
                            return firstPress.at(to);
                open.push_back(to);
            }
        }
        return {};
    }

    // The states that known presses lead to from `state`, itself included.
    static std::set<std::string> reachable(const Record& record, const std::string& state) {
        std::set<std::string> found{state};
        std::deque<std::string> open{state};
        while (!open.empty()) {
            const std::string at = open.front();
            open.pop_front();
            for (const auto& [key, to] : record.leadsTo)
                if (key.state == at && to != kClosed && found.insert(to).second)
                    open.push_back(to);
        }
        return found;
    }

    QWidget* lastShown() {
        QWidget* last = nullptr;
        for (const QPointer<QWidget>& widget : shownWhileReaching_)
            if (widget && widget->isVisible() && !(hooks_.notAWindow && hooks_.notAWindow(*widget)))
                last = widget;
        shownWhileReaching_.clear();
        return last;
    }

    Application& application_;
    Hooks hooks_;
    std::vector<Way> pressing_; // the ways of the presses under way, the innermost last
    std::map<Way, Record> records_;
    std::set<Way> walkedFirst_;
    std::map<std::string, std::function<void()>> requests_;
    // The first presses of the tray, the shortcuts and the context menus, by their names.
    std::map<std::string, std::function<bool()>> firstPresses_;
    std::set<std::string> destructive_;
    std::vector<Passed> passed_;
    int depth_ = 0;
    int walking_ = 0; // first presses under way
    bool reaching_ = false;
    std::vector<QPointer<QWidget>> shownWhileReaching_;
};

} // namespace vellorquin::ui
