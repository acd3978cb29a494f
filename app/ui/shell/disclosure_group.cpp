#include "app/ui/shell/disclosure_group.h"

#include "app/ui/shell/symbols.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace vellorquin::ui {

DisclosureGroup::DisclosureGroup(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), header_(new QToolButton(this)), content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    header_->setText(title);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setAutoRaise(true);
    header_->setCheckable(true);
    layout->addWidget(header_, 0, Qt::AlignLeft);
    content_->setParent(this);
    layout->addWidget(content_);
    connect(header_, &QToolButton::clicked, this, [this](bool checked) { setOpen(checked); });
    setOpen(false);
}

void DisclosureGroup::setOpen(bool open) {
    open_ = open;
    header_->setChecked(open);
    header_->setIcon(symbolIcon(open ? QStringLiteral("chevron.down") : QStringLiteral("arrow.right"),
                                palette().color(QPalette::WindowText)));
    content_->setVisible(open);
}

} // namespace vellorquin::ui
