#include "platform/qt/qt_file_chooser.h"

#include "platform/qt/qt_text.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace platform {
namespace {

QString patterns(FileType type) {
    switch (type) {
    case FileType::audio:
        return QStringLiteral("*.wav *.mp3 *.m4a *.aac *.flac *.ogg *.oga *.opus *.aiff *.aif *.caf *.wma");
    case FileType::movie:
        return QStringLiteral("*.mp4 *.m4v *.mov *.mkv *.webm *.avi *.mpg *.mpeg");
    case FileType::plainText:
        return QStringLiteral("*.txt");
    case FileType::commaSeparatedText:
        return QStringLiteral("*.csv");
    case FileType::json:
        return QStringLiteral("*.json");
    }
    return QStringLiteral("*");
}

// One filter with every allowed pattern, so that all allowed files show at once.
QString nameFilter(const std::vector<FileType>& types) {
    if (types.empty())
        return {};
    QStringList all;
    for (FileType type : types)
        all.append(patterns(type));
    return QStringLiteral("Supported files (%1)").arg(all.join(QLatin1Char(' ')));
}

std::optional<std::filesystem::path> chosen(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    return std::filesystem::path(path.toStdString());
}

} // namespace

std::filesystem::path
QtFileChooser::startFolder(const std::optional<std::filesystem::path>& requested) const {
    if (requested)
        return *requested;
    // A folder removed since it was chosen would leave Qt to fall back on the working folder.
    std::error_code error;
    if (lastFolder_ && std::filesystem::is_directory(*lastFolder_, error))
        return *lastFolder_;
    return QDir::homePath().toStdString();
}

std::optional<std::filesystem::path> QtFileChooser::chooseFileToOpen(const OpenFileRequest& request) {
    const QString title = qtText(request.title);
    const QString start = qtText(startFolder(request.startDirectory).string());
    if (request.canChooseDirectories && !request.canChooseFiles) {
        QFileDialog::Options options = QFileDialog::ShowDirsOnly;
        if (!request.canCreateDirectories)
            options |= QFileDialog::ReadOnly;
        const auto folder = chosen(QFileDialog::getExistingDirectory(parent_, title, start, options));
        if (folder)
            lastFolder_ = folder;
        return folder;
    }
    const auto file =
        chosen(QFileDialog::getOpenFileName(parent_, title, start, nameFilter(request.allowedTypes)));
    if (file)
        lastFolder_ = file->parent_path();
    return file;
}

std::optional<std::filesystem::path> QtFileChooser::chooseFileToSave(const SaveFileRequest& request) {
    QString start = qtText(startFolder(request.startDirectory).string());
    const QString name = qtText(request.proposedName);
    if (!name.isEmpty())
        start += QLatin1Char('/') + name;
    const auto file = chosen(QFileDialog::getSaveFileName(parent_, qtText(request.title), start,
                                                          nameFilter(request.allowedTypes)));
    if (file)
        lastFolder_ = file->parent_path();
    return file;
}

} // namespace platform
