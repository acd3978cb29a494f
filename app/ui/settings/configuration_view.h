#pragma once

#include "app/ui/shell/page_registry.h"

#include <QWidget>

class QPushButton;

namespace vellorquin::ui {

class PrivacyStorageCard;
class RecordingOutputCard;

// The Configuration page: the "Recording & output", "Privacy & storage" cards (and, once the program has
// those services, the shared configuration folder and local automation), then "Save settings". The cards edit
// the store's in-memory settings; only "Save settings" (AppStore::applySettings) saves and applies them. The
// cards are built once and updated in place, so focus survives the store's frequent changes while recording.
class ConfigurationView final : public QWidget {
public:
    explicit ConfigurationView(PageContext& context, QWidget* parent = nullptr);

    RecordingOutputCard* recordingOutput() const { return recording_; }
    PrivacyStorageCard* privacyStorage() const { return privacy_; }
    QPushButton* saveButton() const { return save_; }

private:
    void refresh();

    AppStore& store_;
    RecordingOutputCard* recording_;
    PrivacyStorageCard* privacy_;
    QPushButton* save_;
};

} // namespace vellorquin::ui
