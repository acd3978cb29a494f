#pragma once

#include "app/library/voice_workflow.h"
#include "app/ui/shell/page_registry.h"

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace vellorquin::ui {

class WorkflowActionEditor;
class WorkflowRow;

// The Workflows page: the voice-command button, one row per saved workflow, the editor of a working copy
// (its name, phrase, enabled flag and actions), the import of a shared workflow, and the outcome of the last
// operation. The working copy is the store's (AppStore::workflowDraft), and so is the shared JSON typed for
// import (AppStore::sharedWorkflowJSON), so that leaving the page keeps what was typed in them; an Edit or
// New that shows another workflow sets what was typed aside in the store, and the Edit of its workflow (New,
// for one never saved) shows it again. The saved workflows live only in the store's library, which the page
// changes by Save, Delete and Import, each followed by a save of the whole library.
class WorkflowsView final : public QWidget {
public:
    static constexpr std::size_t kMaximumWorkflows = 100;
    static constexpr std::size_t kMaximumActions = 20;

    explicit WorkflowsView(PageContext& context, QWidget* parent = nullptr);

    // The label of display choice n (from 1) among the connected screens in display order:
    // "Main display · <name>", "Display n · <name>", or "Display n · disconnected → Main".
    static std::string displayLabel(std::int64_t n, const std::vector<platform::Monitor>& screens);

    const VoiceWorkflow& draft() const { return draft_; }
    const std::string& notice() const { return notice_; }

    // The page's operations, as its buttons run them.
    void save();
    void remove(const platform::Uuid& id);
    void copyJSON(const platform::Uuid& id);
    void importShared();
    void edit(const platform::Uuid& id);
    void newWorkflow();
    void addAction();
    void chooseApp(const platform::Uuid& actionId);
    void move(const platform::Uuid& actionId, int offset);
    void removeAction(const platform::Uuid& actionId);

    QPushButton* commandButton() const { return command_; }
    QPushButton* stopWorkflowButton() const { return stopWorkflow_; }
    const std::vector<WorkflowRow*>& rows() const { return rows_; }
    QWidget* editor() const { return editor_; }
    QPushButton* newButton() const { return new_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* phraseField() const { return phrase_; }
    QCheckBox* enabledToggle() const { return enabled_; }
    const std::vector<WorkflowActionEditor*>& actionEditors() const { return actionEditors_; }
    QPushButton* addActionButton() const { return addAction_; }
    QPushButton* saveButton() const { return save_; }
    QPlainTextEdit* sharingEditor() const { return sharing_; }
    QPushButton* importButton() const { return import_; }
    QLabel* noticeLabel() const { return noticeLabel_; }
    QLabel* introduction() const { return intro_; }

private:
    void refresh();
    void showRows();
    void showDraft();
    void showActions();
    void fixTabOrder();
    void setNotice(std::string text);
    WorkflowAction* draftAction(const platform::Uuid& id);
    const VoiceWorkflow* saved(const platform::Uuid& id) const;

    PageContext& context_;
    AppStore& store_;
    VoiceWorkflow& draft_;
    std::string notice_;
    std::vector<VoiceWorkflow> shownWorkflows_;
    bool showingDraft_ = false; // showDraft() is filling the fields: their signals change nothing

    QLabel* intro_;
    QPushButton* command_;
    QPushButton* stopWorkflow_;
    QVBoxLayout* rowsLayout_;
    std::vector<WorkflowRow*> rows_;
    QWidget* editor_;
    QPushButton* new_;
    QLineEdit* name_;
    QLineEdit* phrase_;
    QCheckBox* enabled_;
    QVBoxLayout* actionsLayout_;
    std::vector<WorkflowActionEditor*> actionEditors_;
    QPushButton* addAction_;
    QPushButton* save_;
    QPlainTextEdit* sharing_;
    QPushButton* import_;
    QLabel* noticeLabel_;
};

} // namespace vellorquin::ui
