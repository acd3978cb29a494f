#include "app/ui/panels/mouse_button_filter.h"

#include <QMouseEvent>

namespace vellorquin::ui {

MouseButtonFilter::MouseButtonFilter(std::function<std::optional<int>()> button, QObject* parent)
    : QObject(parent), button_(std::move(button)) {}

Qt::MouseButton MouseButtonFilter::qtButton(int stored) {
    switch (stored) {
    case 2:
        return Qt::MiddleButton;
    case 3:
        return Qt::BackButton;
    case 4:
        return Qt::ForwardButton;
    default:
        return Qt::NoButton;
    }
}

bool MouseButtonFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
        type == QEvent::MouseButtonDblClick) {
        const auto watchedButton = button_ ? button_() : std::nullopt;
        if (watchedButton && qtButton(*watchedButton) != Qt::NoButton &&
            static_cast<QMouseEvent*>(event)->button() == qtButton(*watchedButton))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vellorquin::ui
