#pragma once

#include "platform/application_chooser.h"

#include <QDialog>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace platform {

// The list behind QtApplicationChooser: the applications of the desktop files (DesktopFileIndex) that the
// applications menu shows, by name in the user's language, with a filter field; "Choose" or a double click
// accepts the selected one.
class ApplicationListDialog final : public QDialog {
public:
    explicit ApplicationListDialog(QWidget* parent = nullptr);

    QLineEdit* filter() const { return filter_; }
    QListWidget* list() const { return list_; }
    QPushButton* chooseButton() const { return choose_; }
    // The desktop file ID of the selected row; none without a selection.
    std::optional<std::string> selectedId() const;

private:
    void applyFilter();

    QLineEdit* filter_;
    QListWidget* list_;
    QPushButton* choose_;
};

// The application chooser of the desktop: ApplicationListDialog, modal over the given parent window (none:
// the list is a window of its own, which opens on the monitor the pointer is on).
class QtApplicationChooser final : public ApplicationChooser {
public:
    explicit QtApplicationChooser(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    std::optional<std::string> chooseApplication() override;

private:
    QWidget* parent_;
};

} // namespace platform
