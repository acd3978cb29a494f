#pragma once

#include "app/ui/shell/panel.h"

#include <QMessageBox>
#include <QPointer>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace vellorquin {
class AppStore;
class DiarizationModelService;
} // namespace vellorquin

namespace vellorquin::ui {

// The speaker-labelling card of the Models library page: the speaker separation switch (saved at once), the
// speaker models' status, their install, cancel, reinstall and removal. The speaker model service does the
// work; the card shows its published state and calls it. Built once and updated in place. The project has no
// public page and ships no license text, so the card carries no "source and license" link.
class DiarizationModelsView final : public Panel {
public:
    explicit DiarizationModelsView(AppStore& store, QWidget* parent = nullptr);

    void refresh();

    QCheckBox* separationToggle() const { return toggle_; }
    QLabel* statusLine() const { return status_; }
    QProgressBar* progressBar() const { return progress_; }
    QPushButton* cancelButton() const { return cancel_; }
    QWidget* installRow() const { return installRow_; }
    QPushButton* installButton() const { return install_; }
    QPushButton* removeButton() const { return remove_; }
    QMessageBox* removeConfirmation() const { return confirmation_; }

private:
    void setSeparation(bool on);
    void askToRemove();
    void remove();

    AppStore& store_;
    DiarizationModelService& models_;
    QCheckBox* toggle_;
    QLabel* status_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QWidget* installRow_;
    QPushButton* install_;
    QPushButton* remove_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace vellorquin::ui
