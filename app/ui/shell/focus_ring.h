#pragma once

#include <QWidget>
#include <functional>

namespace vellorquin::ui {

// A focus ring drawn over a widget whose style draws none where one is needed: a control disabled while it
// keeps the focus, a page's scroll area reached with Tab. In the highlight colour, around the widget's edge,
// over its own drawing and its children; the pointer goes through it. Drawn while `shown` says so; whoever
// changes what it says updates the ring.
class FocusRing final : public QWidget {
public:
    FocusRing(QWidget& owner, std::function<bool()> shown, qreal radius = 4);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<bool()> shown_;
    qreal radius_;
};

} // namespace vellorquin::ui
