#include "app/ui/pages/workflow_action_editor.h"

#include "app/library/platform_words.h"
#include "app/ui/pages/workflows_view.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/ui_style.h"
#include "platform/enum_names.h"
#include "platform/qt/qt_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorquin::ui {
namespace {

using Kind = WorkflowAction::Kind;

struct KindChoice {
    Kind kind;
    const char* label;
    std::string placeholder;
};

const std::vector<KindChoice>& kindChoices() {
    static const std::vector<KindChoice> choices = {
        {Kind::openApp, "Open app", std::string(platform_words::kAppIdentifierExample)},
        {Kind::openURL, "Open website", "https://example.com"},
        {Kind::webSearch, "Search web", "Search text"},
        {Kind::delay, "Wait", "Seconds (0\u201330)"},
    };
    return choices;
}

} // namespace

WorkflowActionEditor::WorkflowActionEditor(Hooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* row = new QHBoxLayout;
    kind_ = new QComboBox(this);
    kind_->setFixedWidth(190);
    kind_->setAccessibleName(QStringLiteral("Action"));
    for (const KindChoice& choice : kindChoices())
        kind_->addItem(QString::fromUtf8(choice.label));
    connect(kind_, &QComboBox::currentIndexChanged, this, [this](int index) {
        WorkflowAction* action = hooks_.action();
        if (showing_ || action == nullptr || index < 0)
            return;
        action->kind = kindChoices()[static_cast<std::size_t>(index)].kind;
        if (action->kind != Kind::openApp) {
            action->displayIndex.reset();
            action->fullscreen.reset();
        }
        refresh();
    });
    row->addWidget(kind_);
    value_ = new QLineEdit(this);
    value_->setAccessibleName(QStringLiteral("Action value"));
    connect(value_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (WorkflowAction* action = hooks_.action(); action != nullptr && !showing_)
            action->value = text.toStdString();
    });
    row->addWidget(value_, 1);
    chooseApp_ = new QPushButton(QStringLiteral("Choose app\u2026"), this);
    connect(chooseApp_, &QPushButton::clicked, this, [this] { hooks_.chooseApp(); });
    row->addWidget(chooseApp_);
    up_ = new QPushButton(QStringLiteral("\u2191"), this);
    up_->setAccessibleName(QStringLiteral("Move up"));
    connect(up_, &QPushButton::clicked, this, [this] { hooks_.move(-1); });
    row->addWidget(up_);
    down_ = new QPushButton(QStringLiteral("\u2193"), this);
    down_->setAccessibleName(QStringLiteral("Move down"));
    connect(down_, &QPushButton::clicked, this, [this] { hooks_.move(1); });
    row->addWidget(down_);
    remove_ = destructiveButton(QStringLiteral("Remove"), this);
    remove_->setAccessibleName(QStringLiteral("Remove action"));
    connect(remove_, &QPushButton::clicked, this, [this] { hooks_.remove(); });
    row->addWidget(remove_);
    layout->addLayout(row);

    placement_ = new QWidget(this);
    auto* placement = new QVBoxLayout(placement_);
    placement->setContentsMargins(0, 0, 0, 0);
    placement->setSpacing(8);
    auto* displayRow = new QHBoxLayout;
    display_ = new QComboBox(placement_);
    display_->setMaximumWidth(340);
    display_->setAccessibleName(QStringLiteral("Display"));
    connect(display_, &QComboBox::currentIndexChanged, this, [this](int index) {
        WorkflowAction* action = hooks_.action();
        if (showing_ || action == nullptr || index < 0)
            return;
        action->displayIndex = index == 0 ? std::nullopt : std::optional<std::int64_t>(index);
    });
    displayRow->addWidget(textLabel(QStringLiteral("Display"), TextStyle::body, false, placement_));
    displayRow->addWidget(display_, 1);
    fullscreen_ = new QCheckBox(QStringLiteral("Fullscreen"), placement_);
    connect(fullscreen_, &QCheckBox::toggled, this, [this](bool on) {
        if (WorkflowAction* action = hooks_.action(); action != nullptr && !showing_)
            action->fullscreen = on;
    });
    displayRow->addWidget(fullscreen_);
    displayRow->addStretch();
    placement->addLayout(displayRow);
    placement->addWidget(textLabel(
        QStringLiteral("Disconnected display targets use the main display. In fullscreen, ") +
            platform::qtText(platform_words::kFullscreenPlace) + QStringLiteral(". Numbered ") +
            platform::qtText(platform_words::kWorkspace) + QStringLiteral(" targeting is unavailable."),
        TextStyle::caption, true, placement_));
    layout->addWidget(placement_);
    refresh();
}

void WorkflowActionEditor::refresh() {
    const WorkflowAction* action = hooks_.action();
    if (action == nullptr)
        return;
    showing_ = true;
    const auto choice = std::ranges::find(kindChoices(), action->kind, &KindChoice::kind);
    kind_->setCurrentIndex(static_cast<int>(choice - kindChoices().begin()));
    showText(*value_, platform::qtText(action->value));
    value_->setPlaceholderText(platform::qtText(choice->placeholder));
    const bool app = action->kind == Kind::openApp;
    chooseApp_->setVisible(app);
    placement_->setVisible(app);
    if (app)
        showDisplays(*action);
    showing_ = false;
}

void WorkflowActionEditor::showDisplays(const WorkflowAction& action) {
    const std::vector<platform::Monitor> screens = hooks_.screens();
    const std::int64_t choices = std::max<std::int64_t>(
        {1, static_cast<std::int64_t>(screens.size()), action.displayIndex.value_or(0)});
    display_->clear();
    display_->addItem(QStringLiteral("App default"));
    for (std::int64_t n = 1; n <= choices; ++n)
        display_->addItem(platform::qtText(WorkflowsView::displayLabel(n, screens)));
    const std::int64_t chosen = action.displayIndex.value_or(0);
    display_->setCurrentIndex(chosen >= 1 && chosen <= choices ? static_cast<int>(chosen) : 0);
    fullscreen_->setChecked(action.fullscreen == true);
}

std::vector<QWidget*> WorkflowActionEditor::tabOrder() const {
    return {kind_, value_, chooseApp_, up_, down_, remove_, display_, fullscreen_};
}

} // namespace vellorquin::ui
