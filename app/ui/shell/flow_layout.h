#pragma once

#include <QLayout>
#include <vector>

namespace vellorquin::ui {

// Lays its items out left to right at their preferred sizes and starts a new line where the next one would
// pass the right edge, so that a row of buttons fits a narrow window by growing downwards instead of wider.
// Each line's items are centred on its height; a hidden widget takes no room.
class FlowLayout final : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // Its narrowest and tallest form: a parent that keeps its children to their preferred height, as a card
    // does, then leaves room for every line the flow may need.
    QSize sizeHint() const override;
    // As wide as the widest item, since one may need a line of its own.
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` when `apply`; returns the height the lines take.
    int arrange(const QRect& rect, bool apply) const;
    int gap() const;

    std::vector<QLayoutItem*> items_;
};

} // namespace vellorquin::ui
