#pragma once

#include <QPushButton>
#include <QStringList>

class QWidget;

// Controls that stay where the pointer left them while the controls beside them come and go and their own
// caption changes, so that a second click lands on the control the first one did.
namespace vellorquin::ui {

// Keeps `widget`'s place in its layout while it is hidden (or, `keep` false, gives it back): nothing beside
// it moves when it shows or hides.
void keepPlaceWhenHidden(QWidget& widget, bool keep = true);

// A push button as wide as the widest of the captions it shows in turn, whichever it shows now.
class SteadyButton final : public QPushButton {
public:
    explicit SteadyButton(QStringList captions, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QStringList captions_;
};

} // namespace vellorquin::ui
