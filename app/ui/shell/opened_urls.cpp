#include "app/ui/shell/opened_urls.h"

#include "app/core/app_store.h"
#include "platform/qt/qt_text.h"
#include "platform/url.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace vellorquin::ui {
namespace {

// The scheme of a URL text in lower case; empty when the text has none.
QString schemeOf(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch match = scheme.match(text);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

QString fileURL(const QString& path) {
    const QByteArray bytes = QFile::encodeName(QDir::cleanPath(path));
    return QStringLiteral("file://") +
           platform::qtText(platform::percentEncode(std::string_view(bytes.constData(), bytes.size()), "/"));
}

} // namespace

QStringList openedURLs(const QStringList& arguments, const QString& workingDirectory) {
    QStringList urls;
    for (const QString& argument : arguments) {
        if (argument.isEmpty())
            continue;
        const QString scheme = schemeOf(argument);
        // A file that exists wins over a reading as a URL ("notes:1.m4a" in the current folder).
        const QFileInfo file(QDir(workingDirectory), argument);
        if (scheme.isEmpty() || (!argument.contains(QStringLiteral("://")) && file.exists()))
            urls.append(fileURL(file.absoluteFilePath()));
        else
            urls.append(argument);
    }
    return urls;
}

void openURLs(AppStore& store, const QStringList& urls) {
    for (const QString& url : urls) {
        const QString scheme = schemeOf(url);
        const std::string text = url.toStdString();
        if (scheme == QLatin1String("file"))
            store.requestIncomingImport(text);
        else if (scheme == QLatin1String("vellorquin"))
            store.executeCommandURL(text);
    }
}

} // namespace vellorquin::ui
