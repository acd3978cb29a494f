#include "app/ui/settings/shared_configuration_card.h"

#include "app/core/app_store.h"
#include "app/library/platform_words.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/ui_style.h"
#include "platform/qt/qt_text.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {
namespace {

QString thisComputer() {
    return platform::qtText(platform_words::kThisMachine);
}

} // namespace

SharedConfigurationCard::SharedConfigurationCard(PageContext& context, QWidget* parent)
    : Panel(parent), store_(context.store) {
    add(textLabel(QStringLiteral("Shared configuration folder"), TextStyle::headline, false, this));
    add(textLabel(
        QStringLiteral("Sync settings, modes, provider connections, vocabulary and snippets through a folder "
                       "managed by a file sync app. Choose the initial source to enable automatic exchange "
                       "every two seconds. Concurrent edits pause sync and preserve both configurations. "
                       "Keys, history, recordings and %1's permissions/device paths stay local.")
            .arg(thisComputer()),
        TextStyle::caption, true, this));
    folder_ = textLabel(QString(), TextStyle::caption, false, this);
    makeSelectable(*folder_);
    add(folder_);

    choose_ = new QPushButton(QStringLiteral("Choose folder…"), this);
    push_ = new QPushButton(QStringLiteral("Push %1's configuration").arg(thisComputer()), this);
    pull_ = new QPushButton(QStringLiteral("Pull folder configuration…"), this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {choose_, push_, pull_})
        buttons->addWidget(button);
    buttons->addStretch();
    addLayout(buttons);
    connect(choose_, &QPushButton::clicked, this, [this] { store_.chooseSyncFolder(); });
    connect(push_, &QPushButton::clicked, this, [this] { store_.pushConfiguration(); });
    connect(pull_, &QPushButton::clicked, this, [this] {
        if (confirmPull_)
            return;
        confirmPull_ = openConfirmation(
            QStringLiteral("Apply the folder configuration?"),
            QStringLiteral(
                "Modes, vocabulary, snippets and portable settings will be replaced. A local backup is "
                "saved first. History, keys, device paths and privacy permissions stay on %1.")
                .arg(thisComputer()),
            QStringLiteral("Pull configuration"), QMessageBox::AcceptRole,
            [this] { store_.pullConfiguration(); }, this);
    });

    stop_ = new QPushButton(QStringLiteral("Stop automatic sync"), this);
    enable_ = new QPushButton(QStringLiteral("Enable automatic sync"), this);
    auto* menu = new QMenu(enable_);
    using Choice = ConfigurationSyncService::InitialChoice;
    const auto item = [this, menu](const QString& text, Choice choice) {
        QAction* action = menu->addAction(text);
        connect(action, &QAction::triggered, this, [this, choice] { store_.startConfigurationSync(choice); });
        return action;
    };
    startLocal_ = item(QStringLiteral("Start with %1's configuration").arg(thisComputer()), Choice::thisMac);
    startShared_ = item(QStringLiteral("Start with the shared configuration"), Choice::shared);
    resume_ = item(QStringLiteral("Resume previous sync baseline"), Choice::resume);
    enable_->setMenu(menu);
    connect(stop_, &QPushButton::clicked, this, [this] { store_.stopConfigurationSync(); });
    auto* syncRow = new QHBoxLayout;
    syncRow->addWidget(stop_);
    syncRow->addWidget(enable_);
    syncRow->addStretch();
    addLayout(syncRow);

    status_ = textLabel(QString(), TextStyle::caption, true, this);
    add(status_);
    refresh();
}

void SharedConfigurationCard::refresh() {
    const AppSettings& settings = store_.library().settings;
    const bool hasFolder = !settings.configSyncFolder.empty();
    const bool automatic = settings.autoSyncConfiguration;
    const bool busy = store_.busy();
    folder_->setText(hasFolder ? platform::qtText(settings.configSyncFolder)
                               : QStringLiteral("No folder selected"));
    push_->setEnabled(hasFolder && !automatic);
    pull_->setEnabled(hasFolder && !busy && !automatic);
    stop_->setVisible(automatic);
    enable_->setVisible(!automatic);
    enable_->setEnabled(hasFolder && !busy);
    status_->setText(platform::qtText(store_.syncStatus()));
}

LocalAutomationCard::LocalAutomationCard(PageContext& context, QWidget* parent)
    : Panel(parent), store_(context.store) {
    // Left-aligned, the card would be only as wide as its switch and cut its caption: texts wrap at the
    // card's edge.
    content().setAlignment(Qt::AlignTop);
    add(textLabel(QStringLiteral("Local automation"), TextStyle::headline, false, this));
    toggle_ = new QCheckBox(QStringLiteral("Allow same-user automation commands"), this);
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
        store_.editSettings("automationEnabled",
                            [on](AppSettings& settings) { settings.automationEnabled = on; });
    });
    add(toggle_);
    add(textLabel(
        QStringLiteral("Save settings to apply. Local tools can read this user's transcript library and "
                       "submit recording, mode, vocabulary and snippet commands while the app is running. "
                       "Requests use private files on %1; no network server is opened.")
            .arg(thisComputer()),
        TextStyle::caption, true, this));
    refresh();
}

void LocalAutomationCard::refresh() {
    showChecked(*toggle_, store_.editedSettings().automationEnabled);
}

} // namespace vellorquin::ui
