#pragma once

#include "app/automation/vellorquin_url_command.h"
#include "app/library/voice_workflow.h"

#include <QDialog>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QPushButton;

// The three approvals of things that reach the application from outside the main window. Each dialog is
// window-modal, has no timer of its own and keeps no state: the main window opens one while its store
// property holds a value and closes it when the property returns to none. Cancel is each one's default button
// and has the focus when it opens, so that a key meant for another program never approves.
namespace vellorquin::ui {

// The description of a pending URL command, as the approval dialog shows it.
std::string externalCommandDescription(const std::optional<VellorquinURLCommand>& command);
std::string externalCommandMessage(const std::optional<VellorquinURLCommand>& command);
std::string incomingFileMessage(const std::optional<std::filesystem::path>& file);

// "Allow this external app command?": accepted by "Allow this action once", rejected by "Cancel" or closing.
class ExternalCommandDialog final : public QDialog {
public:
    ExternalCommandDialog(const std::optional<VellorquinURLCommand>& command, QWidget* parent);
    QPushButton* allowButton() const { return allow_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QPushButton* allow_;
    QPushButton* cancel_;
};

// "Transcribe this incoming recording?": accepted by "Transcribe recording", rejected by "Cancel" or closing.
class IncomingFileDialog final : public QDialog {
public:
    IncomingFileDialog(const std::optional<std::filesystem::path>& file, QWidget* parent);
    QPushButton* transcribeButton() const { return transcribe_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QPushButton* transcribe_;
    QPushButton* cancel_;
};

// "Run <name>?": the workflow's actions in order. "Run these actions" only emits `onRun` (the store decides
// whether it runs and closes the sheet by clearing the pending workflow); without `onRun` it does nothing.
// "Cancel" and closing reject.
class WorkflowApprovalSheet final : public QDialog {
public:
    WorkflowApprovalSheet(const VoiceWorkflow& workflow, std::function<void()> onRun, QWidget* parent);
    QPushButton* runButton() const { return run_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QPushButton* run_;
    QPushButton* cancel_;
};

} // namespace vellorquin::ui
