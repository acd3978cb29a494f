#pragma once

#include "app/ui/shell/keyed_cards.h"
#include "app/ui/shell/page_registry.h"

#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;

namespace vellorquin::ui {

class IssueCard;

// The Errors page: this run's error log, newest first, and "Clear list". An entry keeps its widgets while it
// stays in the log, so text the user selects in it survives the store's frequent changes (ten a second while
// recording) and new entries.
class ErrorLogView final : public QWidget {
public:
    explicit ErrorLogView(PageContext& context, QWidget* parent = nullptr);
    ~ErrorLogView() override;

    QPushButton* clearButton() const { return clear_; }
    QWidget* emptyState() const { return empty_; }
    // The messages shown, top to bottom.
    QStringList shownMessages() const;
    // The labels of the messages shown, top to bottom.
    std::vector<QLabel*> messageLabels() const;
    // Each entry's "Open Models library" (top to bottom), null for an entry that has none.
    std::vector<QPushButton*> openModelsButtons() const;

private:
    void refresh();

    AppStore& store_;
    QPushButton* clear_;
    QWidget* empty_;
    QVBoxLayout* entries_;
    std::unique_ptr<KeyedCards<IssueCard>> cards_;
};

} // namespace vellorquin::ui
