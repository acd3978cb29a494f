#pragma once

#include "platform/file_chooser.h"

class QWidget;

namespace platform {

// The file chooser of the desktop: Qt's modal open and save dialogs over the given parent window (none: the
// dialog is a window of its own). A dialog opens in the folder its request names, else in the folder of the
// last choice made through this chooser (a chosen folder itself, the folder of a chosen file), else in the
// home folder; never in the folder the program was started from.
class QtFileChooser final : public FileChooser {
public:
    explicit QtFileChooser(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    std::optional<std::filesystem::path> chooseFileToOpen(const OpenFileRequest& request) override;
    std::optional<std::filesystem::path> chooseFileToSave(const SaveFileRequest& request) override;

private:
    std::filesystem::path startFolder(const std::optional<std::filesystem::path>& requested) const;

    QWidget* parent_;
    std::optional<std::filesystem::path> lastFolder_;
};

} // namespace platform
