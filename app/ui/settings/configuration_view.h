#pragma once

#include "app/ui/shell/page_registry.h"

#include <QWidget>

class QPushButton;

namespace vellorquin::ui {

class LocalAutomationCard;
class PrivacyStorageCard;
class RecordingOutputCard;
class SharedConfigurationCard;

// The Configuration page: the cards "Recording & output", "Shared configuration folder", "Local automation"
// and "Privacy & storage", then "Save settings". The cards' settings are pending edits kept in the store
// apart from the library (AppStore::editSettings), which nothing else saves; only "Save settings"
// (AppStore::applyEditedSettings) saves and applies them. The cards are built once and updated in place, so
// focus survives the store's frequent changes while recording.
class ConfigurationView final : public QWidget {
public:
    explicit ConfigurationView(PageContext& context, QWidget* parent = nullptr);

    RecordingOutputCard* recordingOutput() const { return recording_; }
    // Null while the program has no configuration sync and automation services (PageContext).
    SharedConfigurationCard* sharedConfiguration() const { return shared_; }
    LocalAutomationCard* localAutomation() const { return automation_; }
    PrivacyStorageCard* privacyStorage() const { return privacy_; }
    QPushButton* saveButton() const { return save_; }

private:
    void refresh();

    AppStore& store_;
    RecordingOutputCard* recording_;
    SharedConfigurationCard* shared_ = nullptr;
    LocalAutomationCard* automation_ = nullptr;
    PrivacyStorageCard* privacy_;
    QPushButton* save_;
};

} // namespace vellorquin::ui
