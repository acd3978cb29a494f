#pragma once

#include <QObject>

namespace vellorquin::ui {

// Lets a control that changes a value (a picker, a spin box, a slider) take the mouse wheel only while it has
// the keyboard focus, which the user gives it with a click or Tab. Otherwise the wheel goes on to what holds
// the control, so that scrolling a page over its controls scrolls the page and changes none of them. Such
// controls are also kept from taking the focus from the wheel itself. Installed on the application, it covers
// every window and every control, including those made after it.
class FocusedWheelFilter final : public QObject {
public:
    using QObject::QObject;

    // Whether the wheel over `object` changes a value it shows. Scroll bars only move what they scroll.
    static bool changesValueByWheel(const QObject* object);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace vellorquin::ui
