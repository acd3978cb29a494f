#pragma once

#include <QWidget>

class QToolButton;

namespace vellorquin::ui {

// A titled section that shows its content only while open: a chevron and the title, the content below. It
// starts closed.
class DisclosureGroup final : public QWidget {
public:
    DisclosureGroup(const QString& title, QWidget* content, QWidget* parent = nullptr);

    bool isOpen() const { return open_; }
    void setOpen(bool open);
    QToolButton* header() const { return header_; }
    QWidget* content() const { return content_; }

private:
    QToolButton* header_;
    QWidget* content_;
    bool open_ = false;
};

} // namespace vellorquin::ui
