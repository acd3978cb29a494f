#include "app/ui/pages/workflow_row.h"

#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {

WorkflowRow::WorkflowRow(const VoiceWorkflow& workflow, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    name_ = textLabel(platform::qtText(workflow.name), TextStyle::headline, false, this);
    name_->setFont(ui::font(TextStyle::headline, true));
    detail_ = textLabel(platform::qtText(detail(workflow)), TextStyle::caption, false, this);
    text->addWidget(name_);
    text->addWidget(detail_);
    row->addLayout(text, 1);
    // Every row has these buttons: they say whose, by the workflow's name.
    const QString name = platform::qtText(workflow.name);
    const auto button = [&](QPushButton* made) {
        made->setAccessibleName(nameActingOn(made->text(), name));
        row->addWidget(made);
        return made;
    };
    run_ = button(new QPushButton(QStringLiteral("Preview / Run"), this));
    edit_ = button(new QPushButton(QStringLiteral("Edit"), this));
    copy_ = button(new QPushButton(QStringLiteral("Copy JSON"), this));
    delete_ = button(destructiveButton(QStringLiteral("Delete"), this));
}

std::string WorkflowRow::detail(const VoiceWorkflow& workflow) {
    return "\u201C" + workflow.phrase + "\u201D \u00B7 " + std::to_string(workflow.actions.size()) +
           " actions \u00B7 " + (workflow.enabled ? "Enabled" : "Disabled");
}

void WorkflowRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, primaryAt(*this, 0.05));
}

} // namespace vellorquin::ui
