#include "app/ui/shell/focus_proxy_accessibility.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialogButtonBox>

namespace vellorquin::ui {
namespace {

// Qt's own element for such a widget, but focused only while it is the focus widget itself:
// QWidget::hasFocus() answers for the widget its focus proxy leads to.
class OwnFocusAccessible final : public QAccessibleWidget {
public:
    OwnFocusAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (QApplication::focusWidget() != widget())
            state.focused = false;
        return state;
    }
};

// Asked before Qt's own factory, for each class of the object from its own up to QObject: a scroll area's
// viewport and a button box get the roles Qt gives them. Neither is taken while it is destroyed (when it may
// still be asked for, and must not be cached again): its class is no longer what is asked for then, nor is
// its area's.
QAccessibleInterface* ownFocusAccessible(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || widget->isWindow())
        return nullptr;
    if (className == QLatin1String("QDialogButtonBox") && qobject_cast<QDialogButtonBox*>(widget))
        return new OwnFocusAccessible(widget, QAccessible::Grouping);
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    if (className == QLatin1String("QWidget") && area && area->viewport() == widget)
        return new OwnFocusAccessible(widget, QAccessible::Client);
    return nullptr;
}

} // namespace

void installFocusProxyAccessibility() {
    QAccessible::installFactory(ownFocusAccessible);
}

} // namespace vellorquin::ui
