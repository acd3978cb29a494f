#pragma once

#include "app/ui/shell/folder_not_shown_row.h"
#include "app/ui/shell/page_registry.h"
#include "app/ui/shell/panel.h"

#include <QMessageBox>
#include <QPointer>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace vellorquin::ui {

// The "Privacy & storage" card of the Configuration page: keeping audio and for how long, where the library
// lives, export and import of the configuration, and deleting the whole history after a confirmation. The
// audio settings are pending edits until "Save settings" (AppStore::editSettings).
class PrivacyStorageCard final : public Panel {
public:
    PrivacyStorageCard(PageContext& context, QWidget* parent = nullptr);

    void refresh();

    QCheckBox* retainAudioToggle() const { return retainAudio_; }
    QCheckBox* keepIndefinitelyToggle() const { return indefinitely_; }
    // Shown only while retained recordings are kept for a number of days.
    QSpinBox* retentionStepper() const { return retention_; }
    QLabel* storageCaption() const { return storage_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* showStorageButton() const { return showStorage_; }
    // Under the button after no program of the desktop could show the library folder: why, and where it is.
    FolderNotShownRow* storageProblemRow() const { return storageProblemRow_; }
    QLabel* storageProblemText() const { return storageProblemRow_->text(); }
    QPushButton* deleteHistoryButton() const { return deleteHistory_; }
    // The open "Delete all transcript history and retained recordings?" box, if any.
    QMessageBox* deleteHistoryDialog() const { return confirmClearHistory_; }

private:
    PageContext& context_;
    AppStore& store_;
    QCheckBox* retainAudio_;
    QCheckBox* indefinitely_;
    QSpinBox* retention_;
    QLabel* storage_;
    QPushButton* export_;
    QPushButton* import_;
    QPushButton* showStorage_;
    FolderNotShownRow* storageProblemRow_;
    QPushButton* deleteHistory_;
    QPointer<QMessageBox> confirmClearHistory_;
};

} // namespace vellorquin::ui
