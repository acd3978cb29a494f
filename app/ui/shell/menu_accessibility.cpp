#include "app/ui/shell/menu_accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QWindow>

namespace vellorquin::ui {
namespace {

// The open popup menus whose parent on the bus is the application: a menu of a menu bar is reached through
// the bar already.
QList<QMenu*> openMenusOfTheApplication() {
    QList<QMenu*> menus;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->type() != Qt::Popup || !window->isVisible())
            continue;
        QAccessibleInterface* root = window->accessibleRoot();
        auto* menu = root ? qobject_cast<QMenu*>(root->object()) : nullptr;
        QAccessibleInterface* parent = root ? root->parent() : nullptr;
        if (menu && parent && parent->role() == QAccessible::Application)
            menus.append(menu);
    }
    return menus;
}

// Qt's element of the application, whose children are its windows, with the open menus after them.
class ApplicationWithMenus final : public QAccessibleApplication {
public:
    int childCount() const override {
        return QAccessibleApplication::childCount() + static_cast<int>(openMenusOfTheApplication().size());
    }
    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QList<QMenu*> menus = openMenusOfTheApplication();
        return index - windows < menus.size()
                   ? QAccessible::queryAccessibleInterface(menus.at(index - windows))
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (const int window = QAccessibleApplication::indexOfChild(child); window >= 0)
            return window;
        const qsizetype menu = child ? openMenusOfTheApplication().indexOf(child->object()) : -1;
        return menu < 0 ? -1 : QAccessibleApplication::childCount() + static_cast<int>(menu);
    }
};

// Asked before Qt's own factory, which has none for the application: Qt makes its element after asking.
QAccessibleInterface* applicationWithMenus(const QString& className, QObject* object) {
    if (className == QLatin1String("QApplication") && object == QCoreApplication::instance())
        return new ApplicationWithMenus;
    return nullptr;
}

// The first item the keys can reach: enabled, shown, not a separator.
QAction* firstItem(const QMenu& menu) {
    for (QAction* action : menu.actions())
        if (action->isEnabled() && action->isVisible() && !action->isSeparator())
            return action;
    return nullptr;
}

// Puts a menu that a key opened on its first item, once it is shown, as the arrow keys put it on an item: the
// item is active and told focused, and it alone is. The keys reach an open menu whichever widget has the
// focus, but the control it opened from would still say it has it, and the menu itself does once it takes the
// focus (as Qt gives it when an arrow key moves to an item): while the menu is open no widget has the focus,
// and the control gets it back as the menu closes (the window remembers no other while a menu is open).
class KeyboardOpenedMenus final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
            byKeyboard_ = true;
            break;
        case QEvent::MouseButtonPress:
            byKeyboard_ = false;
            break;
        case QEvent::Show:
            if (auto* menu = qobject_cast<QMenu*>(watched); menu && menu->isWindow() && byKeyboard_) {
                // After the menu's own showing, which may set an item of its own (a menu bar's does).
                QMetaObject::invokeMethod(
                    menu,
                    [this, menu = QPointer<QMenu>(menu)] {
                        if (!menu || !menu->isVisible() || menu->activeAction())
                            return;
                        if (QAction* first = firstItem(*menu)) {
                            menu->setActiveAction(first);
                            holdFocusOf(*menu);
                        }
                    },
                    Qt::QueuedConnection);
            }
            break;
        case QEvent::FocusIn:
            // The menu takes the focus as the arrow keys move through its items.
            if (watched == menu_)
                menu_->clearFocus();
            break;
        case QEvent::Hide:
            if (watched == menu_)
                giveFocusBack();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void holdFocusOf(QMenu& menu) {
        QWidget* opener = QApplication::focusWidget();
        if (!opener || opener->window() == &menu)
            return;
        menu_ = &menu;
        opener_ = opener;
        opener->clearFocus();
    }

    void giveFocusBack() {
        if (opener_ && !QApplication::focusWidget())
            opener_->setFocus(Qt::PopupFocusReason);
        menu_ = nullptr;
        opener_ = nullptr;
    }

    bool byKeyboard_ = false; // whether the last key or button pressed was a key
    QPointer<QMenu> menu_;    // the open menu that holds the focus of the control it opened from
    QPointer<QWidget> opener_;
};

} // namespace

void installMenuAccessibility(QObject& owner) {
    QAccessible::installFactory(applicationWithMenus);
    // The bridge to the bus may have asked for the application's element already: that one goes, and the
    // next question makes it anew. The bus finds the application by its role, not by the element's number.
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    if (application && !dynamic_cast<ApplicationWithMenus*>(application)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(application));
        QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    }
    QCoreApplication::instance()->installEventFilter(new KeyboardOpenedMenus(&owner));
}

} // namespace vellorquin::ui
