#include "app/ui/settings/configuration_view.h"

#include "app/core/app_store.h"
#include "app/ui/settings/privacy_storage_card.h"
#include "app/ui/settings/recording_output_card.h"
#include "app/ui/settings/shared_configuration_card.h"
#include "app/ui/shell/prominent_button.h"
#include "app/ui/shell/store_observer.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorquin::ui {

ConfigurationView::ConfigurationView(PageContext& context, QWidget* parent)
    : QWidget(parent), store_(context.store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    recording_ = new RecordingOutputCard(context, this);
    layout->addWidget(recording_);
    if (!context.hideSyncAndAutomation) {
        shared_ = new SharedConfigurationCard(context, this);
        layout->addWidget(shared_);
        automation_ = new LocalAutomationCard(context, this);
        layout->addWidget(automation_);
    }
    privacy_ = new PrivacyStorageCard(context, this);
    layout->addWidget(privacy_);

    save_ = new QPushButton(QStringLiteral("Save settings"), this);
    makeProminent(*save_);
    connect(save_, &QPushButton::clicked, this, [this] { store_.applyEditedSettings(); });
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch();
    saveRow->addWidget(save_);
    layout->addLayout(saveRow);
    layout->addStretch();

    new StoreObserver(
        store_, [this] { refresh(); }, this);
    refresh();
}

void ConfigurationView::refresh() {
    recording_->refresh();
    if (shared_) {
        shared_->refresh();
        automation_->refresh();
    }
    privacy_->refresh();
    save_->setEnabled(!store_.busy());
}

} // namespace vellorquin::ui
