#include "app/ui/shell/steady_focus.h"

#include "app/ui/shell/focus_ring.h"

#include <QEvent>
#include <QKeyEvent>
#include <QVariant>
#include <QWidget>

namespace vellorquin::ui {
namespace {

// On an area: the control that setAreaEnabled disabled on its own, to be enabled again with the area.
constexpr const char* kHeldControl = "vellorquinHeldControl";

} // namespace

SteadyFocus::SteadyFocus(QWidget& window) : QObject(&window), window_(window) {}

bool SteadyFocus::keepsFocus() {
    QWidget* focus = window_.focusWidget();
    // Asked again while the control stays disabled, for Tab or Backtab or because it hides: the focus moves
    // on.
    if (!focus || focus->isEnabled() || focus->isHidden() || focus == held_)
        return false;
    release();
    held_ = focus;
    focus->installEventFilter(this);
    // Styles draw no focus on a disabled control. Drawn while the window's focus is on the control: it goes
    // when Tab moves on.
    ring_ = new FocusRing(*focus, [focus] { return focus->window()->focusWidget() == focus; });
    return true;
}

void SteadyFocus::release() {
    if (held_)
        held_->removeEventFilter(this);
    held_ = nullptr;
    delete ring_;
}

bool SteadyFocus::eventFilter(QObject* watched, QEvent* event) {
    if (watched != held_)
        return QObject::eventFilter(watched, event);
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && !held_->isEnabled()) {
        // A disabled control passes the keys it gets on to the controls around it, where Return would press
        // a dialog's other button.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::EnabledChange && held_->isEnabled()) {
        QWidget* control = held_;
        release();
        if (window_.focusWidget() == control) {
            // Activated while the control was disabled, the window could not give it the focus.
            control->setFocus(Qt::OtherFocusReason);
            // Shown as after Tab, whether the control was clicked or pressed from the keyboard: the next
            // Space or Enter goes to it.
            window_.setAttribute(Qt::WA_KeyboardFocusChange);
            control->update();
        }
    }
    return QObject::eventFilter(watched, event);
}

void setAreaEnabled(QWidget& area, bool enabled) {
    if (!enabled) {
        QWidget* focus = area.window()->focusWidget();
        if (focus && area.isAncestorOf(focus) && focus->isEnabled()) {
            // Disabled first on its own, the control keeps the focus, and the area passes it by.
            focus->setEnabled(false);
            area.setProperty(kHeldControl, QVariant::fromValue(QPointer<QWidget>(focus)));
        }
        area.setEnabled(false);
        return;
    }
    area.setEnabled(true);
    const QVariant held = area.property(kHeldControl);
    if (!held.isValid())
        return;
    area.setProperty(kHeldControl, QVariant());
    if (QWidget* control = held.value<QPointer<QWidget>>())
        control->setEnabled(true);
}

} // namespace vellorquin::ui
