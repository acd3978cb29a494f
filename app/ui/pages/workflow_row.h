#pragma once

#include "app/library/voice_workflow.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace vellorquin::ui {

// One saved workflow on the Workflows page: its name over “phrase” · N actions · Enabled, and the buttons
// "Preview / Run", "Edit", "Copy JSON" and "Delete", in a rounded box with a faint fill.
class WorkflowRow final : public QWidget {
public:
    explicit WorkflowRow(const VoiceWorkflow& workflow, QWidget* parent = nullptr);

    // “open mail” · 2 actions · Enabled
    static std::string detail(const VoiceWorkflow& workflow);

    QLabel* name() const { return name_; }
    QLabel* detailLabel() const { return detail_; }
    QPushButton* runButton() const { return run_; }
    QPushButton* editButton() const { return edit_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* deleteButton() const { return delete_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* name_;
    QLabel* detail_;
    QPushButton* run_;
    QPushButton* edit_;
    QPushButton* copy_;
    QPushButton* delete_;
};

} // namespace vellorquin::ui
