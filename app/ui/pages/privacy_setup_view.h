#pragma once

#include "app/ui/shell/page_registry.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;

class QPushButton;

namespace vellorquin::ui {

// The "Privacy and storage" card: where audio and text go with the current settings, whether the saved
// library is encrypted (with the one-way action that encrypts it after a confirmation), the store's warning
// about library files, and whether successful audio is kept.
class PrivacySetupView final : public QWidget {
public:
    explicit PrivacySetupView(PageContext& context, QWidget* parent = nullptr);

    QLabel* dataFlow() const { return dataFlow_; }
    QLabel* encryptionStatus() const { return encryptionStatus_; }
    // "Enable transcript encryption…" or "Finish encryption cleanup…"; hidden when nothing is left to do.
    QPushButton* encryptionButton() const { return encrypt_; }
    QLabel* warning() const { return warning_; }
    QCheckBox* retainAudio() const { return retain_; }
    // The confirmation while it is open.
    QMessageBox* confirmation() const { return confirmation_; }

private:
    void refresh();
    void confirmEncryption();

    AppStore& store_;
    QLabel* dataFlow_;
    QLabel* lockIcon_;
    QLabel* encryptionStatus_;
    QPushButton* encrypt_;
    QLabel* warning_;
    QCheckBox* retain_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace vellorquin::ui
