#pragma once

#include "app/ui/shell/page_registry.h"
#include "app/ui/shell/panel.h"

#include <QMessageBox>
#include <QPointer>

class QAction;
class QLabel;
class QPushButton;

namespace vellorquin::ui {

// The "Shared configuration folder" card of the Configuration page: the folder a file sync app keeps in step
// between computers, publishing to it and pulling from it (after a confirmation), and automatic exchange
// started from one of three sources or stopped. Everything shown comes from the store at each redraw, so the
// status line and the enabled states follow automatic sync as it runs.
class SharedConfigurationCard final : public Panel {
public:
    SharedConfigurationCard(PageContext& context, QWidget* parent = nullptr);

    void refresh();

    QLabel* folderLine() const { return folder_; }
    QPushButton* chooseFolderButton() const { return choose_; }
    QPushButton* pushButton() const { return push_; }
    QPushButton* pullButton() const { return pull_; }
    // Exactly one of the two is shown, as automatic sync is on or off.
    QPushButton* stopSyncButton() const { return stop_; }
    QPushButton* enableSyncButton() const { return enable_; }
    // The items of "Enable automatic sync": this computer's configuration, the shared one, the stored
    // baseline.
    QAction* startWithThisComputer() const { return startLocal_; }
    QAction* startWithShared() const { return startShared_; }
    QAction* resumeBaseline() const { return resume_; }
    QLabel* statusLine() const { return status_; }
    // The open "Apply the folder configuration?" box, if any.
    QMessageBox* pullDialog() const { return confirmPull_; }

private:
    AppStore& store_;
    QLabel* folder_;
    QPushButton* choose_;
    QPushButton* push_;
    QPushButton* pull_;
    QPushButton* stop_;
    QPushButton* enable_;
    QAction* startLocal_;
    QAction* startShared_;
    QAction* resume_;
    QLabel* status_;
    QPointer<QMessageBox> confirmPull_;
};

// The "Local automation" card: whether programs of the same user may drive the application through its
// automation folder. The switch is a pending edit (AppStore::editSettings); "Save settings" saves it and
// starts or stops automation.
class LocalAutomationCard final : public Panel {
public:
    LocalAutomationCard(PageContext& context, QWidget* parent = nullptr);

    void refresh();
    QCheckBox* automationToggle() const { return toggle_; }

private:
    AppStore& store_;
    QCheckBox* toggle_;
};

} // namespace vellorquin::ui
