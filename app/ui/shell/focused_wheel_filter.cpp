#include "app/ui/shell/focused_wheel_filter.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

namespace vellorquin::ui {

bool FocusedWheelFilter::changesValueByWheel(const QObject* object) {
    if (qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object))
        return true;
    return qobject_cast<const QAbstractSlider*>(object) && !qobject_cast<const QScrollBar*>(object);
}

bool FocusedWheelFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Polish:
        // Qt gives a control of Qt::WheelFocus the focus as the wheel reaches it, before any filter sees the
        // turn: such a control would take the focus, and then the value, from a page being scrolled.
        if (changesValueByWheel(watched)) {
            auto* control = static_cast<QWidget*>(watched);
            if (control->focusPolicy() == Qt::WheelFocus)
                control->setFocusPolicy(Qt::StrongFocus);
        }
        break;
    case QEvent::Wheel:
        // Ignored and marked as handled: the application then offers the turn to the control's parents, up to
        // the scroll area that holds the page.
        if (changesValueByWheel(watched) && !static_cast<QWidget*>(watched)->hasFocus()) {
            event->ignore();
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace vellorquin::ui
