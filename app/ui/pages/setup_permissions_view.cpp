#include "app/ui/pages/setup_permissions_view.h"

#include "app/library/platform_words.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/panel.h"
#include "app/ui/shell/permission_watch.h"
#include "app/ui/shell/setup_destination.h"
#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

struct Permission {
    const char* title;
    const char* detail;
    const char* pane;
    bool platform::PermissionStatus::*allowed;
};

// Only what a Linux desktop can withhold from a program: the sound server's recording and the access that
// pasting into other programs needs. On-device speech and other programs' sound are no grant here, so they
// have no row.
constexpr Permission kPermissions[] = {
    {"Microphone", "Needed to record your voice.", "Microphone", &platform::PermissionStatus::microphone},
    {"Accessibility", "Optional: insert text into other apps.", "Accessibility",
     &platform::PermissionStatus::accessibility},
};

} // namespace

SetupPermissionsView::SetupPermissionsView(PageContext& context, QWidget* parent)
    : QWidget(parent), context_(context),
      watch_(new PermissionWatch(
          context.permissions, [this](const platform::PermissionStatus& status) { show(status); }, this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new Panel(this);
    outer->addWidget(panel);

    auto* heading = new QHBoxLayout;
    auto* headingIcon = new QLabel(panel);
    headingIcon->setPixmap(symbolPixmap(QStringLiteral("checklist"), 16,
                                        palette().color(QPalette::WindowText), devicePixelRatioF()));
    heading->addWidget(headingIcon);
    heading->addWidget(
        textLabel(platform::qtText(platform_words::kPermissionsHeading), TextStyle::headline, false, panel),
        1);
    panel->addLayout(heading);

    for (const Permission& permission : kPermissions) {
        auto* row = new QHBoxLayout;
        row->setAlignment(Qt::AlignTop);
        auto* icon = new QLabel(panel);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(textLabel(QString::fromUtf8(permission.title), TextStyle::body, false, panel));
        texts->addWidget(textLabel(QString::fromUtf8(permission.detail), TextStyle::caption, true, panel));
        row->addLayout(texts, 1);
        QLabel* state = textLabel(QString(), TextStyle::caption, true, panel);
        state->setWordWrap(false);
        row->addWidget(state, 0, Qt::AlignTop);
        auto* open = new QPushButton(QStringLiteral("Open settings"), panel);
        open->setAccessibleName(nameActingOn(open->text(), QString::fromUtf8(permission.title)));
        const QString pane = QString::fromUtf8(permission.pane);
        connect(open, &QPushButton::clicked, this, [this, pane] { context_.setupDestination.open(pane); });
        row->addWidget(open, 0, Qt::AlignTop);
        panel->addLayout(row);
        rows_.push_back({icon, state, open});
    }
    settingsNote_ =
        textLabel(platform::qtText("These buttons open " + std::string(platform_words::kPermissionSettings) +
                                   ". You set up each service yourself; Lumaret turns nothing on by itself."),
                  TextStyle::caption, true, panel);
    panel->add(settingsNote_);

    show(status_);
}

void SetupPermissionsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watch_->start();
}

void SetupPermissionsView::hideEvent(QHideEvent* event) {
    watch_->stop();
    QWidget::hideEvent(event);
}

void SetupPermissionsView::refresh() {
    watch_->read();
}

void SetupPermissionsView::show(const platform::PermissionStatus& status) {
    status_ = status;
    bool anyOpens = false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const bool allowed = status.*kPermissions[i].allowed;
        rows_[i].icon->setPixmap(
            symbolPixmap(allowed ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 16,
                         allowed ? mint() : secondaryText(*this), devicePixelRatioF()));
        rows_[i].state->setText(platform::qtText(allowed ? platform_words::kPermissionAllowed
                                                         : platform_words::kPermissionNotAllowed));
        // A settings program may be installed or removed while the card is shown.
        const bool opens = context_.setupDestination.canOpen(QString::fromUtf8(kPermissions[i].pane));
        rows_[i].open->setHidden(!opens);
        anyOpens = anyOpens || opens;
    }
    settingsNote_->setHidden(!anyOpens);
}

} // namespace vellorquin::ui
