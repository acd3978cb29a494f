#pragma once

#include "app/library/voice_workflow.h"
#include "platform/window_system.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vellorquin::ui {

// The editor of one action of the Workflows page's working copy: its kind, its value, "Choose app…", the
// arrows, "Remove", and for an application its display and full screen. It edits the action in place through
// `action`; the page owns the working copy and handles the list commands.
class WorkflowActionEditor final : public QWidget {
public:
    struct Hooks {
        std::function<WorkflowAction*()> action; // the action in the working copy; null once it is gone
        std::function<void(int offset)> move;
        std::function<void()> remove;
        std::function<void()> chooseApp;
        std::function<std::vector<platform::Monitor>()> screens; // in display order
    };

    WorkflowActionEditor(Hooks hooks, QWidget* parent = nullptr);

    // Shows the action's values and the controls of its kind.
    void refresh();
    // The focusable controls, in the order Tab visits them.
    std::vector<QWidget*> tabOrder() const;

    QComboBox* kindPicker() const { return kind_; }
    QLineEdit* valueField() const { return value_; }
    QPushButton* chooseAppButton() const { return chooseApp_; }
    QPushButton* upButton() const { return up_; }
    QPushButton* downButton() const { return down_; }
    QPushButton* removeButton() const { return remove_; }
    QComboBox* displayPicker() const { return display_; }
    QCheckBox* fullscreenToggle() const { return fullscreen_; }

private:
    void showDisplays(const WorkflowAction& action);

    Hooks hooks_;
    bool showing_ = false; // refresh() is filling the controls: their signals change nothing
    QComboBox* kind_;
    QLineEdit* value_;
    QPushButton* chooseApp_;
    QPushButton* up_;
    QPushButton* down_;
    QPushButton* remove_;
    QWidget* placement_;
    QComboBox* display_;
    QCheckBox* fullscreen_;
};

} // namespace vellorquin::ui
