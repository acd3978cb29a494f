#pragma once

#include "platform/file_chooser.h"

class QWidget;

namespace platform {

// The file chooser of the desktop: Qt's modal open and save dialogs over the given parent window (none: the
// dialog is a window of its own).
class QtFileChooser final : public FileChooser {
public:
    explicit QtFileChooser(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    std::optional<std::filesystem::path> chooseFileToOpen(const OpenFileRequest& request) override;
    std::optional<std::filesystem::path> chooseFileToSave(const SaveFileRequest& request) override;

private:
    QWidget* parent_;
};

} // namespace platform
