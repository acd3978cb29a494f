#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

class QLabel;

namespace vellorquin::ui {

// The warning row under a button that shows a folder in the file manager. Hidden while the desktop showed the
// folder; when no program of the desktop took it (none is set up for folders, or the one set up could not be
// started), it says so with the folder's path, so that the user can go there another way, until a later click
// shows the folder.
class FolderNotShownRow final : public QWidget {
public:
    // `folderName` names the folder in the message: "the storage folder".
    FolderNotShownRow(QString folderName, QWidget* parent);

    // Asks `openURL` (the desktop's opener, as PageContext holds it; none: no program) to show `folder`, and
    // shows or hides the row by its answer.
    void showFolder(const std::function<bool(const std::string&)>& openURL,
                    const std::filesystem::path& folder);

    QLabel* text() const { return text_; }

private:
    QString folderName_;
    QLabel* text_ = nullptr;
};

} // namespace vellorquin::ui
