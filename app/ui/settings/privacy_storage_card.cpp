#include "app/ui/settings/privacy_storage_card.h"

#include "app/core/app_store.h"
#include "app/library/platform_words.h"
#include "app/ui/shell/form_controls.h"
#include "app/ui/shell/ui_style.h"
#include "platform/paths.h"
#include "platform/qt/qt_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

namespace vellorquin::ui {
namespace {

// Proposed when "Keep retained recordings indefinitely" is turned off, whatever was there before.
constexpr std::int64_t kProposedRetentionDays = 30;

} // namespace

PrivacyStorageCard::PrivacyStorageCard(PageContext& context, QWidget* parent)
    : Panel(parent), context_(context), store_(context.store) {
    add(textLabel(QStringLiteral("Privacy & storage"), TextStyle::headline, false, this));
    retainAudio_ = new QCheckBox(QStringLiteral("Keep audio after successful transcription"), this);
    connect(retainAudio_, &QCheckBox::toggled, this, [this](bool on) {
        store_.editSettings("retainAudio", [on](AppSettings& settings) { settings.retainAudio = on; });
    });
    add(retainAudio_);
    indefinitely_ = new QCheckBox(QStringLiteral("Keep retained recordings indefinitely"), this);
    connect(indefinitely_, &QCheckBox::toggled, this, [this](bool on) {
        store_.editSettings("retentionDays", [on](AppSettings& settings) {
            settings.retentionDays = on ? 0 : kProposedRetentionDays;
        });
        refresh();
    });
    add(indefinitely_);
    retention_ = new QSpinBox(this);
    retention_->setRange(1, 365);
    retention_->setSingleStep(1);
    retention_->setPrefix(QStringLiteral("Keep successful recordings for "));
    retention_->setSuffix(QStringLiteral(" days"));
    retention_->setAccessibleName(QStringLiteral("Keep successful recordings for"));
    retention_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(retention_, &QSpinBox::valueChanged, this, [this](int days) {
        store_.editSettings("retentionDays",
                            [days](AppSettings& settings) { settings.retentionDays = days; });
    });
    add(retention_);
    add(textLabel(
        QStringLiteral("Retention removes saved audio, while keeping transcript text. Recordings awaiting "
                       "transcription remain until you delete their history entry. Turning audio "
                       "retention off applies to future successful transcriptions."),
        TextStyle::caption, true, this));
    storage_ = textLabel(
        QStringLiteral("History and settings are stored in %1. Cloud providers receive audio or text "
                       "when you choose their endpoint.")
            .arg(platform::qtText(platform::paths::libraryFolder().string())),
        TextStyle::caption, true, this);
    add(storage_);

    export_ = new QPushButton(QStringLiteral("Export configuration…"), this);
    import_ = new QPushButton(QStringLiteral("Import configuration…"), this);
    auto* transfer = new QHBoxLayout;
    transfer->addWidget(export_);
    transfer->addWidget(import_);
    transfer->addStretch();
    addLayout(transfer);
    connect(export_, &QPushButton::clicked, this, [this] { store_.exportConfiguration(); });
    connect(import_, &QPushButton::clicked, this, [this] { store_.importConfiguration(); });

    showStorage_ = new QPushButton(
        QStringLiteral("Show storage in %1").arg(platform::qtText(platform_words::kFileManager)), this);
    deleteHistory_ = destructiveButton(QStringLiteral("Delete all history…"), this);
    auto* storageRow = new QHBoxLayout;
    storageRow->addWidget(showStorage_);
    storageRow->addStretch();
    storageRow->addWidget(deleteHistory_);
    addLayout(storageRow);
    storageProblemRow_ = new FolderNotShownRow(QStringLiteral("the storage folder"), this);
    add(storageProblemRow_);
    // The default library folder, whether or not it exists yet; the file manager says what it finds.
    connect(showStorage_, &QPushButton::clicked, this,
            [this] { storageProblemRow_->showFolder(context_.openURL, platform::paths::libraryFolder()); });
    connect(deleteHistory_, &QPushButton::clicked, this, [this] {
        if (confirmClearHistory_)
            return;
        confirmClearHistory_ = openConfirmation(
            QStringLiteral("Delete all transcript history and retained recordings?"),
            QStringLiteral(
                "This includes meetings and recordings awaiting transcription. Imported original files "
                "are kept. This cannot be undone."),
            QStringLiteral("Delete all history"), QMessageBox::DestructiveRole,
            [this] { store_.clearHistory(); }, this);
    });
    refresh();
}

void PrivacyStorageCard::refresh() {
    const AppSettings settings = store_.editedSettings();
    showChecked(*retainAudio_, settings.retainAudio);
    showChecked(*indefinitely_, settings.retentionDays == 0);
    retention_->setVisible(settings.retentionDays >= 1);
    if (settings.retentionDays >= 1 && retention_->value() != settings.retentionDays) {
        const QSignalBlocker quiet(retention_);
        retention_->setValue(static_cast<int>(std::min<std::int64_t>(settings.retentionDays, 365)));
    }
    const bool busy = store_.busy();
    import_->setEnabled(!busy);
    deleteHistory_->setEnabled(!busy && !store_.library().history.empty());
}

} // namespace vellorquin::ui
