#include "app/ui/shell/page_room.h"

#include <QCoreApplication>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace vellorquin::ui {
namespace {

// A list of `count` rows of 50 px that takes the room its page gives it.
class Rows final : public QWidget {
public:
    explicit Rows(int count) : count_(count), room_(new PageRoom(*this)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setCount(int count) {
        count_ = count;
        updateGeometry();
    }
    QSize sizeHint() const override { return {100, room_->height(count_ * 50, count_ > 0 ? 50 : 0)}; }

private:
    int count_;
    PageRoom* room_;
};

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Below a header in a scrolling page, the list is as tall as its rows up to the height of the page's scroll
// area, and follows that height as the window is resized.
TEST(PageRoom, AListInAPageTakesTheHeightOfThePagesScrollAreaAndFollowsIt) {
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* header = new QWidget(page);
    header->setFixedHeight(200);
    layout->addWidget(header);
    auto* rows = new Rows(1000);
    layout->addWidget(rows);
    layout->addStretch();
    area.setWidget(page);
    area.resize(400, 300);
    area.show();
    settle();
    EXPECT_EQ(rows->height(), area.viewport()->height());

    area.resize(400, 500);
    settle();
    EXPECT_EQ(rows->height(), area.viewport()->height()) << "followed the resized page";

    rows->setCount(3);
    settle();
    EXPECT_EQ(rows->height(), 150) << "no taller than its rows";
    rows->setCount(0);
    settle();
    EXPECT_EQ(rows->sizeHint().height(), 0);
}

} // namespace
} // namespace vellorquin::ui
