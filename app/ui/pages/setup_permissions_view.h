#pragma once

#include "app/ui/shell/page_registry.h"
#include "platform/permission_probe.h"

#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;

namespace vellorquin::ui {

class PermissionWatch;

// The permission card of the Help & Tutorial page: whether the microphone and pasting into other programs are
// available on this desktop, each with a button that opens the matching settings when a settings program for
// it is installed. It reads the probe once
// when shown and then every second while shown, off the GUI thread; before the first answer every row reads
// "Not enabled".
class SetupPermissionsView final : public QWidget {
public:
    explicit SetupPermissionsView(PageContext& context, QWidget* parent = nullptr);

    struct Row {
        QLabel* icon;
        QLabel* state;
        QPushButton* open;
    };
    // In the order Microphone, Accessibility.
    const std::vector<Row>& rows() const { return rows_; }
    const platform::PermissionStatus& status() const { return status_; }
    // Says what the buttons open; hidden when none is offered.
    const QLabel* settingsNote() const { return settingsNote_; }
    // Reads the probe now and shows the answer when it comes.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void show(const platform::PermissionStatus& status);

    PageContext& context_;
    std::vector<Row> rows_;
    QLabel* settingsNote_;
    platform::PermissionStatus status_;
    PermissionWatch* watch_;
};

} // namespace vellorquin::ui
