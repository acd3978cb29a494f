#include "platform/qt/qt_file_chooser.h"

#include "platform/qt/qt_text.h"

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

QString startFolder(const std::optional<std::filesystem::path>& folder) {
    return folder ? qtText(folder->string()) : QString();
}

std::optional<std::filesystem::path> chosen(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    return std::filesystem::path(path.toStdString());
}

} // namespace

std::optional<std::filesystem::path> QtFileChooser::chooseFileToOpen(const OpenFileRequest& request) {
    const QString title = qtText(request.title);
    if (request.canChooseDirectories && !request.canChooseFiles) {
        QFileDialog::Options options = QFileDialog::ShowDirsOnly;
        if (!request.canCreateDirectories)
            options |= QFileDialog::ReadOnly;
        return chosen(
            QFileDialog::getExistingDirectory(parent_, title, startFolder(request.startDirectory), options));
    }
    return chosen(QFileDialog::getOpenFileName(parent_, title, startFolder(request.startDirectory),
                                               nameFilter(request.allowedTypes)));
}

std::optional<std::filesystem::path> QtFileChooser::chooseFileToSave(const SaveFileRequest& request) {
    QString start = startFolder(request.startDirectory);
    const QString name = qtText(request.proposedName);
    if (!name.isEmpty())
        start = start.isEmpty() ? name : start + QLatin1Char('/') + name;
    return chosen(QFileDialog::getSaveFileName(parent_, qtText(request.title), start,
                                               nameFilter(request.allowedTypes)));
}

} // namespace platform
