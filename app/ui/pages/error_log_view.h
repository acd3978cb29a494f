#pragma once

#include "app/ui/shell/page_registry.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vellorquin::ui {

// The Errors page: this run's error log, newest first, and "Clear list".
class ErrorLogView final : public QWidget {
public:
    explicit ErrorLogView(PageContext& context, QWidget* parent = nullptr);

    QPushButton* clearButton() const { return clear_; }
    QWidget* emptyState() const { return empty_; }
    // The messages shown, top to bottom.
    QStringList shownMessages() const;

private:
    void refresh();

    AppStore& store_;
    QPushButton* clear_;
    QWidget* empty_;
    QVBoxLayout* entries_;
    std::vector<QLabel*> messages_;
};

} // namespace vellorquin::ui
