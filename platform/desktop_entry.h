#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The [Desktop Entry] group of a freedesktop desktop file: what the desktop knows of an installed
// application (its name, the program it runs, its categories).
class DesktopEntry {
public:
    // Keys before any group and keys of other groups are ignored; so are comments and malformed lines.
    static DesktopEntry parse(std::string_view text);
    // None when the file cannot be read or has no [Desktop Entry] group.
    static std::optional<DesktopEntry> read(const std::filesystem::path& file);

    // The value with the string escapes (\s \n \t \r \\) resolved.
    std::optional<std::string> value(std::string_view key) const;
    // The value for a locale such as "de_AT.UTF-8@euro": Key[lang_COUNTRY@MODIFIER], Key[lang_COUNTRY],
    // Key[lang@MODIFIER], Key[lang], then Key.
    std::optional<std::string> localizedValue(std::string_view key, std::string_view locale) const;
    bool boolean(std::string_view key) const; // "true" only
    // A list value: items separated by ";", where "\;" is a literal semicolon.
    std::vector<std::string> list(std::string_view key) const;

private:
    std::map<std::string, std::string, std::less<>> values_;
};

// A string value written so that DesktopEntry::value reads it back unchanged.
std::string escapeDesktopEntryValue(std::string_view text);

// One argument of an Exec line: as it is when it needs no quotes, else in double quotes with the quote, the
// backtick, the dollar sign and the backslash escaped; "%" is doubled. The result is the Exec value before
// escapeDesktopEntryValue.
std::string quoteExecArgument(std::string_view argument);

// The arguments of an Exec value (after DesktopEntry::value), with quotes and escapes resolved and field
// codes such as %f left out.
std::vector<std::string> splitExec(std::string_view exec);

// The user's locale for messages: LC_ALL, else LC_MESSAGES, else LANG; "C" when none is set.
std::string messagesLocale();

// An installed application: its desktop-file id ("org.gnome.TextEditor" for
// applications/org.gnome.TextEditor.desktop; a subfolder "kde/okular.desktop" gives "kde-okular").
struct InstalledApplication {
    std::string id;
    std::filesystem::path file;
    DesktopEntry entry;
};

// The desktop files of the applications folders, with the precedence of the XDG base directories: a file of
// an earlier folder hides one with the same id in a later folder, and a hidden entry (Hidden=true) hides the
// application.
class DesktopFileIndex {
public:
    // $XDG_DATA_HOME/applications, then each folder of $XDG_DATA_DIRS (default /usr/local/share:/usr/share)
    // with "applications" appended.
    static std::vector<std::filesystem::path> applicationFolders();

    explicit DesktopFileIndex(const std::vector<std::filesystem::path>& folders = applicationFolders());

    // Every application, in id order.
    std::vector<const InstalledApplication*> applications() const;
    const InstalledApplication* find(std::string_view id) const;
    // The first application, in id order, whose id equals `name` ignoring ASCII case.
    const InstalledApplication* findIgnoringCase(std::string_view name) const;
    // The first application, in id order, whose StartupWMClass equals `wmClass`.
    const InstalledApplication* findByStartupWMClass(std::string_view wmClass) const;
    // The first application, in id order, whose Exec program (after "env" and its assignments) has the file
    // name `program`.
    const InstalledApplication* findByProgram(std::string_view program) const;

private:
    std::map<std::string, InstalledApplication, std::less<>> applications_;
};

} // namespace platform
