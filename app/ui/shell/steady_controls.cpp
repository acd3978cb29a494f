#include "app/ui/shell/steady_controls.h"

#include <QWidget>
#include <algorithm>

namespace vellorquin::ui {

void keepPlaceWhenHidden(QWidget& widget, bool keep) {
    QSizePolicy policy = widget.sizePolicy();
    if (policy.retainSizeWhenHidden() == keep)
        return;
    policy.setRetainSizeWhenHidden(keep);
    widget.setSizePolicy(policy);
}

SteadyButton::SteadyButton(QStringList captions, QWidget* parent)
    : QPushButton(captions.value(0), parent), captions_(std::move(captions)) {}

QSize SteadyButton::sizeHint() const {
    // The captions differ only in their text: the widest one adds its extra width to the hint of the one
    // shown.
    QSize hint = QPushButton::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    const int shown = metrics.size(Qt::TextShowMnemonic, text()).width();
    int widest = shown;
    for (const QString& caption : captions_)
        widest = std::max(widest, metrics.size(Qt::TextShowMnemonic, caption).width());
    hint.rwidth() += widest - shown;
    return hint;
}

QSize SteadyButton::minimumSizeHint() const {
    return sizeHint();
}

} // namespace vellorquin::ui
