#include "app/ui/shell/approval_dialogs.h"

#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"
#include "platform/unicode.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

QString q(const std::string& text) {
    return platform::qtText(text);
}

// A dialog that opens on its own takes the keyboard focus from the program the user is typing in: Enter then
// presses the default button and Space the focused one. Both are Cancel, and the approving button never
// becomes the default, not even when Tab reaches it, so that no keystroke meant for another program approves.
void guardApproval(QPushButton& approve, QPushButton& cancel) {
    approve.setAutoDefault(false);
    cancel.setDefault(true);
    cancel.setFocus();
}

// The common shape of the two confirmation dialogs: a headline, a message, the approving button and "Cancel".
void buildConfirmation(QDialog& dialog, const QString& title, const QString& message, const QString& approve,
                       QPushButton*& approveButton, QPushButton*& cancelButton) {
    dialog.setWindowTitle(title);
    dialog.setModal(true);
    dialog.setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(textLabel(title, TextStyle::headline, false, &dialog));
    QLabel* text = textLabel(message, TextStyle::body, false, &dialog);
    text->setMinimumWidth(380);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(&dialog);
    cancelButton = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    approveButton = buttons->addButton(approve, QDialogButtonBox::AcceptRole);
    guardApproval(*approveButton, *cancelButton);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace

std::string externalCommandDescription(const std::optional<VellorquinURLCommand>& command) {
    if (!command)
        return "An external link requested an action.";
    switch (command->kind) {
    case VellorquinURLCommand::Kind::start:
        return "Start a new dictation recording.";
    case VellorquinURLCommand::Kind::toggle:
        return "Start recording, or stop and process the current recording.";
    case VellorquinURLCommand::Kind::selectMode:
        return "Change the selected dictation mode.";
    case VellorquinURLCommand::Kind::stop:
        return "Stop and process the current recording.";
    case VellorquinURLCommand::Kind::cancel:
        return "Cancel the current action.";
    case VellorquinURLCommand::Kind::settings:
        return "Open settings.";
    }
    return "An external link requested an action.";
}

std::string externalCommandMessage(const std::optional<VellorquinURLCommand>& command) {
    return externalCommandDescription(command) + " Recording and transcription use your current provider "
                                                 "settings. Approve only an action you requested.";
}

std::string incomingFileMessage(const std::optional<std::filesystem::path>& file) {
    // Whoever sent the file chose its name: a line break or a bidirectional override in it must not pass for
    // lines or words of the message.
    const std::string name =
        file ? platform::unicode::withControlsEscaped(file->filename().string()) : std::string("Recording");
    return name +
           " will use your selected speech provider and optional text-formatting provider. Cloud providers "
           "receive the submitted audio or text.";
}

ExternalCommandDialog::ExternalCommandDialog(const std::optional<VellorquinURLCommand>& command,
                                             QWidget* parent)
    : QDialog(parent) {
    buildConfirmation(*this, QStringLiteral("Allow this external app command?"),
                      q(externalCommandMessage(command)), QStringLiteral("Allow this action once"), allow_,
                      cancel_);
}

IncomingFileDialog::IncomingFileDialog(const std::optional<std::filesystem::path>& file, QWidget* parent)
    : QDialog(parent) {
    buildConfirmation(*this, QStringLiteral("Transcribe this incoming recording?"),
                      q(incomingFileMessage(file)), QStringLiteral("Transcribe recording"), transcribe_,
                      cancel_);
}

WorkflowApprovalSheet::WorkflowApprovalSheet(const VoiceWorkflow& workflow, std::function<void()> onRun,
                                             QWidget* parent)
    : QDialog(parent) {
    // A workflow may come from text that someone else shared: its texts are shown with the characters that
    // could fake lines or reorder them escaped, as the names of incoming files are.
    const auto shown = [](const std::string& text) { return platform::unicode::withControlsEscaped(text); };
    const QString title = q("Run " + shown(workflow.name) + "?");
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(580);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(textLabel(title, TextStyle::title2, false, this));
    layout->addWidget(textLabel(
        QStringLiteral("These actions will run in order. Opened apps or pages remain open if you stop."),
        TextStyle::body, false, this));

    auto* list = new QWidget;
    auto* lines = new QVBoxLayout(list);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(12);
    int position = 1;
    for (const WorkflowAction& action : workflow.actions) {
        QLabel* line = textLabel(q(std::to_string(position++) + ". " + shown(action.summary())),
                                 TextStyle::body, false, list);
        makeSelectable(*line);
        lines->addWidget(line);
    }
    lines->addStretch();
    auto* scroll = new QScrollArea(this);
    // Tab stops at the list, where its keys scroll it.
    scroll->setAccessibleName(QStringLiteral("Actions"));
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(350);
    scroll->setMinimumHeight(std::min(350, list->sizeHint().height()));
    layout->addWidget(scroll);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    run_ = new QPushButton(QStringLiteral("Run these actions"), this);
    guardApproval(*run_, *cancel_);
    buttons->addWidget(cancel_);
    buttons->addWidget(run_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // A sheet shown without a run handler (a preview of the actions) ignores the button instead of ending the
    // program with a call of an empty function.
    connect(run_, &QPushButton::clicked, this, [onRun = std::move(onRun)] {
        if (onRun)
            onRun();
    });
}

} // namespace vellorquin::ui
