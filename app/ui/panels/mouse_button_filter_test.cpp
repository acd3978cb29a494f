#include "app/ui/panels/mouse_button_filter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

namespace vellorquin::ui {
namespace {

class CountingWidget final : public QWidget {
public:
    int presses = 0;
    int releases = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

TEST(MouseButtonFilter, SwallowsOnlyTheWatchedButtonInOwnWindows) {
    std::optional<int> watched;
    MouseButtonFilter filter([&] { return watched; });
    qApp->installEventFilter(&filter);
    struct Case {
        std::optional<int> watched;
        Qt::MouseButton button;
        bool delivered;
    };
    const Case cases[] = {
        {2, Qt::MiddleButton, false},  {2, Qt::BackButton, true},    {3, Qt::BackButton, false},
        {4, Qt::ForwardButton, false}, {4, Qt::LeftButton, true},    {std::nullopt, Qt::MiddleButton, true},
        {1, Qt::LeftButton, true},     {5, Qt::ForwardButton, true},
    };
    for (const Case& c : cases) {
        watched = c.watched;
        CountingWidget widget;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), c.button, c.button,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), c.button, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&widget, &press);
        QApplication::sendEvent(&widget, &release);
        EXPECT_EQ(widget.presses, c.delivered ? 1 : 0) << c.watched.value_or(-1) << " " << c.button;
        EXPECT_EQ(widget.releases, c.delivered ? 1 : 0);
    }
    qApp->removeEventFilter(&filter);
}

} // namespace
} // namespace vellorquin::ui
