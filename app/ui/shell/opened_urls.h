#pragma once

#include <QString>
#include <QStringList>

namespace vellorquin {
class AppStore;
}

// What the desktop hands to the application: the arguments of `Lumaret %U` (URLs of the "vellorquin" scheme,
// file URLs, or plain paths when started from a terminal), in this process or forwarded by a later start.
namespace vellorquin::ui {

// Turns local paths into "file:" URLs, resolving relative ones against `workingDirectory`; texts with a URL
// scheme stay as they are. A later start does this before it forwards, since only it knows its folder.
QStringList openedURLs(const QStringList& arguments, const QString& workingDirectory);

// Hands each URL to the store: a "file:" URL is held as an incoming import, a URL whose scheme is
// "vellorquin" in any letter case as a command; any other URL, and text without a scheme, is ignored.
void openURLs(AppStore& store, const QStringList& urls);

} // namespace vellorquin::ui
