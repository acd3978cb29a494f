#include "app/ui/pages/workflows_view.h"

#include "app/core/app_store.h"
#include "app/desktop/desktop_window_placement.h"
#include "app/library/platform_words.h"
#include "app/ui/pages/workflow_action_editor.h"
#include "app/ui/pages/workflow_row.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/prominent_button.h"
#include "app/ui/shell/steady_focus.h"
#include "app/ui/shell/store_observer.h"
#include "app/ui/shell/ui_style.h"
#include "app/workflows/workflow_sharing.h"
#include "platform/qt/qt_text.h"
#include "platform/unicode.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorquin::ui {
namespace {

constexpr const char* kUniquePhrase = "Choose a unique command phrase.";
constexpr const char* kLimit = "Limit: 100 workflows";
constexpr const char* kSaved = "Workflow saved";
constexpr const char* kCopied = "Copied workflow JSON. Review action values before sharing.";
constexpr const char* kImported = "Imported disabled. Review and enable it explicitly.";
constexpr const char* kDeletedTyped = "Workflow deleted, with what you typed in it and had not saved.";

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Phrases that the same speech would match are the same phrase.
std::string comparablePhrase(std::string_view phrase) {
    return platform::unicode::canonicallyDecomposed(WorkflowSharing::normalized(phrase));
}

} // namespace

std::string WorkflowsView::displayLabel(std::int64_t n, const std::vector<platform::Monitor>& screens) {
    if (n >= 1 && static_cast<std::size_t>(n) <= screens.size()) {
        const std::string& name = screens[static_cast<std::size_t>(n - 1)].name;
        return n == 1 ? "Main display \u00B7 " + name : "Display " + std::to_string(n) + " \u00B7 " + name;
    }
    return "Display " + std::to_string(n) + " \u00B7 disconnected \u2192 Main";
}

WorkflowsView::WorkflowsView(PageContext& context, QWidget* parent)
    : QWidget(parent), context_(context), store_(context.store), draft_(context.store.workflowDraft()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    intro_ = textLabel({}, TextStyle::body, true, this);
    layout->addWidget(intro_);
    auto* commands = new QHBoxLayout;
    command_ = new QPushButton(QStringLiteral("Record command"), this);
    connect(command_, &QPushButton::clicked, this, [this] { store_.toggleWorkflowRecording(); });
    commands->addWidget(command_);
    stopWorkflow_ = new QPushButton(QStringLiteral("Stop workflow"), this);
    connect(stopWorkflow_, &QPushButton::clicked, this, [this] { store_.stopWorkflow(); });
    commands->addWidget(stopWorkflow_);
    commands->addStretch();
    layout->addLayout(commands);
    layout->addWidget(textLabel(QStringLiteral("Command audio uses your selected speech provider and normal "
                                               "History/audio retention settings. No wake word or background "
                                               "listening."),
                                TextStyle::caption, true, this));
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    layout->addLayout(rowsLayout_);

    editor_ = new QWidget(this);
    auto* editor = new QVBoxLayout(editor_);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(16);
    editor->addWidget(divider(editor_));
    auto* header = new QHBoxLayout;
    QLabel* title = textLabel(QStringLiteral("Workflow editor"), TextStyle::headline, false, editor_);
    title->setFont(ui::font(TextStyle::headline, true));
    header->addWidget(title, 1);
    new_ = new QPushButton(QStringLiteral("New"), editor_);
    new_->setAccessibleName(QStringLiteral("New workflow"));
    connect(new_, &QPushButton::clicked, this, [this] { newWorkflow(); });
    header->addWidget(new_);
    editor->addLayout(header);
    name_ = new QLineEdit(editor_);
    name_->setPlaceholderText(QStringLiteral("Name"));
    name_->setAccessibleName(QStringLiteral("Name"));
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!showingDraft_)
            draft_.name = text.toStdString();
    });
    editor->addWidget(name_);
    phrase_ = new QLineEdit(editor_);
    phrase_->setPlaceholderText(QStringLiteral("Exact voice phrase"));
    phrase_->setAccessibleName(QStringLiteral("Exact voice phrase"));
    connect(phrase_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!showingDraft_)
            draft_.phrase = text.toStdString();
    });
    editor->addWidget(phrase_);
    enabled_ = new QCheckBox(QStringLiteral("Enabled for command matching"), editor_);
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
        if (!showingDraft_)
            draft_.enabled = on;
    });
    editor->addWidget(enabled_);
    actionsLayout_ = new QVBoxLayout;
    actionsLayout_->setContentsMargins(0, 0, 0, 0);
    actionsLayout_->setSpacing(16);
    editor->addLayout(actionsLayout_);
    auto* buttons = new QHBoxLayout;
    addAction_ = new QPushButton(QStringLiteral("Add action"), editor_);
    connect(addAction_, &QPushButton::clicked, this, [this] { addAction(); });
    buttons->addWidget(addAction_);
    save_ = new QPushButton(QStringLiteral("Save workflow"), editor_);
    makeProminent(*save_);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    buttons->addWidget(save_);
    buttons->addStretch();
    editor->addLayout(buttons);
    // The outcome of Save (and of the other operations) right under the Save button, where the user looks
    // after clicking it: at the end of the page it was out of view, and a refused save seemed to do nothing.
    noticeLabel_ = textLabel({}, TextStyle::caption, false, editor_);
    makeSelectable(*noticeLabel_);
    noticeLabel_->setVisible(false);
    editor->addWidget(noticeLabel_);
    editor->addWidget(textLabel(
        QStringLiteral("Apps use ") + platform::qtText(platform_words::kAppIdentifiers) +
            QStringLiteral(" (for example ") + platform::qtText(platform_words::kAppIdentifierExample) +
            QStringLiteral(
                "). URLs require HTTPS without credentials, queries or fragments. Search sends its "
                "text to Google. Delays are seconds, up to 30 each and 60 total. Window closing and "
                "starting ChatGPT voice are not supported."),
        TextStyle::caption, true, editor_));
    editor->addWidget(divider(editor_));
    QLabel* importTitle =
        textLabel(QStringLiteral("Import shared JSON"), TextStyle::headline, false, editor_);
    importTitle->setFont(ui::font(TextStyle::headline, true));
    editor->addWidget(importTitle);
    editor->addWidget(textLabel(QStringLiteral("Review all values before importing or sharing. JSON contains "
                                               "only this workflow, including any text you type into its "
                                               "actions; never put secrets in action values."),
                                TextStyle::caption, false, editor_));
    sharing_ = textEditor(100, editor_);
    sharing_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    sharing_->setAccessibleName(QStringLiteral("Shared workflow JSON"));
    sharing_->setTabChangesFocus(true);
    // What is typed stays in the store until it is imported, so that leaving the page keeps it.
    sharing_->setPlainText(platform::qtText(store_.sharedWorkflowJSON()));
    connect(sharing_, &QPlainTextEdit::textChanged, this,
            [this] { store_.sharedWorkflowJSON() = sharing_->toPlainText().toStdString(); });
    editor->addWidget(sharing_);
    auto* importRow = new QHBoxLayout;
    import_ = new QPushButton(QStringLiteral("Import as disabled workflow"), editor_);
    connect(import_, &QPushButton::clicked, this, [this] { importShared(); });
    importRow->addWidget(import_);
    importRow->addStretch();
    editor->addLayout(importRow);
    layout->addWidget(editor_);

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    showDraft();
    refresh();
}

void WorkflowsView::refresh() {
    intro_->setText(
        QStringLiteral("Build an ordered list of actions, then say its exact phrase using Record command. "
                       "Ordinary dictation never runs workflows. Enabled matches run immediately. Use ") +
        platform::qtText(store_.library().settings.workflowShortcut.displayName()) +
        QStringLiteral(" to start and stop a command anywhere."));
    const bool commandRecording = store_.commandRecording() && store_.isRecording();
    const bool busy = store_.busy();
    command_->setText(commandRecording ? QStringLiteral("Stop command recording")
                                       : QStringLiteral("Record command"));
    command_->setEnabled(!busy || commandRecording);
    stopWorkflow_->setVisible(store_.workflowRunning());
    if (store_.library().workflows != shownWorkflows_)
        showRows();
    for (WorkflowRow* row : rows_)
        setAreaEnabled(*row, !busy);
    setAreaEnabled(*editor_, !busy);
}

void WorkflowsView::showRows() {
    shownWorkflows_ = store_.library().workflows;
    for (WorkflowRow* row : rows_) {
        rowsLayout_->removeWidget(row);
        row->hide();
        row->deleteLater(); // later: the row may be the sender of the change that removed it
    }
    rows_.clear();
    for (const VoiceWorkflow& workflow : shownWorkflows_) {
        auto* row = new WorkflowRow(workflow, this);
        const platform::Uuid id = workflow.id;
        connect(row->runButton(), &QPushButton::clicked, this, [this, id] {
            if (const VoiceWorkflow* found = saved(id))
                store_.setPendingWorkflow(*found);
        });
        connect(row->editButton(), &QPushButton::clicked, this, [this, id] { edit(id); });
        connect(row->copyButton(), &QPushButton::clicked, this, [this, id] { copyJSON(id); });
        connect(row->deleteButton(), &QPushButton::clicked, this, [this, id] { remove(id); });
        rowsLayout_->addWidget(row);
        rows_.push_back(row);
    }
    fixTabOrder();
}

void WorkflowsView::showDraft() {
    showingDraft_ = true;
    showText(*name_, platform::qtText(draft_.name));
    showText(*phrase_, platform::qtText(draft_.phrase));
    enabled_->setChecked(draft_.enabled);
    showingDraft_ = false;
    showActions();
}

void WorkflowsView::showActions() {
    for (WorkflowActionEditor* shown : actionEditors_) {
        actionsLayout_->removeWidget(shown);
        shown->hide();
        shown->deleteLater();
    }
    actionEditors_.clear();
    for (const WorkflowAction& action : draft_.actions) {
        const platform::Uuid id = action.id;
        WorkflowActionEditor::Hooks hooks{
            [this, id] { return draftAction(id); },
            [this, id](int offset) { move(id, offset); },
            [this, id] { removeAction(id); },
            [this, id] { chooseApp(id); },
            [this] {
                return context_.windows != nullptr ? DesktopWindowPlacement::screens(*context_.windows)
                                                   : std::vector<platform::Monitor>{};
            },
        };
        auto* shown = new WorkflowActionEditor(std::move(hooks), editor_);
        actionsLayout_->addWidget(shown);
        actionEditors_.push_back(shown);
    }
    addAction_->setEnabled(draft_.actions.size() < kMaximumActions);
    fixTabOrder();
}

void WorkflowsView::fixTabOrder() {
    std::vector<QWidget*> order = {command_, stopWorkflow_};
    for (WorkflowRow* row : rows_)
        order.insert(order.end(),
                     {row->runButton(), row->editButton(), row->copyButton(), row->deleteButton()});
    order.insert(order.end(), {new_, name_, phrase_, enabled_});
    for (WorkflowActionEditor* shown : actionEditors_) {
        const std::vector<QWidget*> controls = shown->tabOrder();
        order.insert(order.end(), controls.begin(), controls.end());
    }
    order.insert(order.end(), {addAction_, save_, sharing_, import_});
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void WorkflowsView::setNotice(std::string text) {
    notice_ = std::move(text);
    noticeLabel_->setText(platform::qtText(notice_));
    noticeLabel_->setVisible(!notice_.empty());
}

WorkflowAction* WorkflowsView::draftAction(const platform::Uuid& id) {
    return elementWithId(draft_.actions, id);
}

const VoiceWorkflow* WorkflowsView::saved(const platform::Uuid& id) const {
    return elementWithId(store_.library().workflows, id);
}

void WorkflowsView::save() {
    try {
        WorkflowSharing::validate(draft_);
    } catch (const std::exception& refused) {
        setNotice(refused.what());
        return;
    }
    const std::string phrase = comparablePhrase(draft_.phrase);
    const std::vector<VoiceWorkflow>& workflows = store_.library().workflows;
    for (const VoiceWorkflow& other : workflows) {
        if (other.id != draft_.id && comparablePhrase(other.phrase) == phrase) {
            setNotice(kUniquePhrase);
            return;
        }
    }
    const bool known = saved(draft_.id) != nullptr;
    if (!known && workflows.size() >= kMaximumWorkflows) {
        setNotice(kLimit);
        return;
    }
    const VoiceWorkflow copy = draft_;
    store_.updateLibrary([&copy](LibraryState& library) {
        if (VoiceWorkflow* existing = elementWithId(library.workflows, copy.id))
            *existing = copy;
        else
            library.workflows.push_back(copy);
    });
    // Said only of a save that happened; a failed one is reported by the store.
    store_.saveLibrary([page = QPointer(this)](bool done) {
        if (page && done)
            page->setNotice(kSaved);
    });
}

// Said only when the Delete took typed text that no field showed: what the editor shows stays there.
void WorkflowsView::remove(const platform::Uuid& id) {
    if (store_.deleteWorkflow(id))
        setNotice(kDeletedTyped);
}

void WorkflowsView::copyJSON(const platform::Uuid& id) {
    const VoiceWorkflow* workflow = saved(id);
    if (workflow == nullptr)
        return;
    std::string text;
    try {
        text = WorkflowSharing::exported(*workflow);
    } catch (const std::exception& refused) {
        setNotice(refused.what());
        return;
    }
    context_.copy(text);
    setNotice(kCopied);
}

void WorkflowsView::importShared() {
    if (store_.library().workflows.size() >= kMaximumWorkflows) {
        setNotice(kLimit);
        return;
    }
    const std::string text = store_.sharedWorkflowJSON();
    VoiceWorkflow workflow;
    try {
        workflow = WorkflowSharing::imported(text);
    } catch (const std::exception& refused) {
        setNotice(refused.what());
        return;
    }
    store_.updateLibrary([&workflow](LibraryState& library) { library.workflows.push_back(workflow); });
    // The imported text is done with once the workflow is saved, whether or not the page is still shown; text
    // typed over it meanwhile stays.
    store_.saveLibrary([page = QPointer(this), &store = store_, workflow, text](bool done) {
        if (!done)
            return;
        if (store.sharedWorkflowJSON() == text)
            store.sharedWorkflowJSON().clear();
        // Shown in the editor, what the editor held set aside as an Edit sets it aside.
        const bool shown = store.editWorkflow(workflow.id);
        if (!page)
            return;
        if (shown)
            page->showDraft();
        if (page->sharing_->toPlainText().toStdString() != store.sharedWorkflowJSON())
            page->sharing_->setPlainText(platform::qtText(store.sharedWorkflowJSON()));
        page->setNotice(kImported);
    });
}

// What the editor held and was not saved is set aside by the store for its own Edit (or New) to bring back.
void WorkflowsView::edit(const platform::Uuid& id) {
    if (store_.editWorkflow(id))
        showDraft();
}

void WorkflowsView::newWorkflow() {
    store_.editNewWorkflow();
    showDraft();
}

void WorkflowsView::addAction() {
    if (draft_.actions.size() >= kMaximumActions)
        return;
    draft_.actions.push_back(WorkflowAction{});
    showActions();
}

void WorkflowsView::chooseApp(const platform::Uuid& actionId) {
    if (!context_.applicationChooser)
        return;
    const std::optional<std::string> chosen = context_.applicationChooser->chooseApplication();
    WorkflowAction* action = draftAction(actionId);
    if (!chosen || action == nullptr)
        return;
    action->value = *chosen;
    for (WorkflowActionEditor* shown : actionEditors_)
        shown->refresh();
}

void WorkflowsView::move(const platform::Uuid& actionId, int offset) {
    const auto found = std::ranges::find(draft_.actions, actionId, &WorkflowAction::id);
    if (found == draft_.actions.end())
        return;
    const auto index = found - draft_.actions.begin();
    const auto target = index + offset;
    if (target < 0 || target >= static_cast<std::ptrdiff_t>(draft_.actions.size()))
        return;
    std::swap(draft_.actions[static_cast<std::size_t>(index)],
              draft_.actions[static_cast<std::size_t>(target)]);
    showActions();
}

void WorkflowsView::removeAction(const platform::Uuid& actionId) {
    std::erase_if(draft_.actions,
                  [&actionId](const WorkflowAction& action) { return action.id == actionId; });
    showActions();
}

} // namespace vellorquin::ui
