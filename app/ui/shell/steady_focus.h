#pragma once

#include <QObject>
#include <QPointer>

class QEvent;
class QWidget;

namespace vellorquin::ui {

// Keeps a window's keyboard focus on a control that is disabled while it has it: a button that waits for the
// work its press started, a picker disabled while a recording runs. Qt passes the focus of a disabled control
// on to the next control, which may start something (Space on "Record meeting" after an import) or cancel
// it; here the control keeps it, so that a Space or Enter pressed meanwhile reaches the disabled control and
// goes no further. Tab and Backtab still move on, and a control that hides still passes the focus on. Once
// the control is enabled again it has the focus (also when the window was left and activated meanwhile, which
// cannot give the focus to a disabled control), and the focus is shown, however the control was pressed.
// While it is disabled the focus is shown as well, by a ring of its own (styles draw none on a disabled
// control).
//
// A window owns one and asks it first in its focusNextPrevChild, which Qt calls through the window when the
// focused control is disabled.
class SteadyFocus final : public QObject {
public:
    explicit SteadyFocus(QWidget& window);

    // True when the focus stays where it is: the window's focused control has just been disabled.
    bool keepsFocus();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Lets the held control go, with its ring.
    void release();

    QWidget& window_;
    QPointer<QWidget> held_; // the disabled control that keeps the focus
    QPointer<QWidget> ring_; // the focus ring drawn over it
};

// Disables or enables `area`, a row or card of controls, as a whole. Qt takes the focus away from a control
// inside an area that is disabled and gives it to no control at all; here, in a window with a SteadyFocus,
// the control that has the focus keeps it as when it is disabled on its own, and is enabled again with the
// area.
void setAreaEnabled(QWidget& area, bool enabled);

} // namespace vellorquin::ui
