#include "platform/desktop_entry.h"

#include "platform/ascii.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace platform {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string unescaped(std::string_view raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            text += raw[i];
            continue;
        }
        switch (raw[++i]) {
        case 's':
            text += ' ';
            break;
        case 'n':
            text += '\n';
            break;
        case 't':
            text += '\t';
            break;
        case 'r':
            text += '\r';
            break;
        case '\\':
            text += '\\';
            break;
        default: // kept for the list and Exec rules that come after
            text += '\\';
            text += raw[i];
        }
    }
    return text;
}

} // namespace

DesktopEntry DesktopEntry::parse(std::string_view text) {
    DesktopEntry entry;
    bool inEntryGroup = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inEntryGroup || equals == std::string_view::npos)
            continue;
        const std::string key(trimmed(line.substr(0, equals)));
        if (!key.empty() && !entry.values_.contains(key))
            entry.values_.emplace(key, std::string(trimmed(line.substr(equals + 1))));
    }
    return entry;
}

std::optional<DesktopEntry> DesktopEntry::read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string contents = text.str();
    if (contents.find("[Desktop Entry]") == std::string::npos)
        return std::nullopt;
    return parse(contents);
}

std::optional<std::string> DesktopEntry::value(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return unescaped(found->second);
}

std::optional<std::string> DesktopEntry::localizedValue(std::string_view key, std::string_view locale) const {
    // lang_COUNTRY.ENCODING@MODIFIER: the encoding plays no part.
    std::string name(locale);
    std::string modifier;
    if (const auto at = name.find('@'); at != std::string::npos) {
        modifier = name.substr(at + 1);
        name.erase(at);
    }
    if (const auto dot = name.find('.'); dot != std::string::npos)
        name.erase(dot);
    std::string lang = name, country;
    if (const auto underscore = name.find('_'); underscore != std::string::npos) {
        lang = name.substr(0, underscore);
        country = name.substr(underscore + 1);
    }
    std::vector<std::string> candidates;
    if (!country.empty() && !modifier.empty())
        candidates.push_back(lang + "_" + country + "@" + modifier);
    if (!country.empty())
        candidates.push_back(lang + "_" + country);
    if (!modifier.empty())
        candidates.push_back(lang + "@" + modifier);
    if (!lang.empty() && lang != "C" && lang != "POSIX")
        candidates.push_back(lang);
    for (const std::string& candidate : candidates) {
        if (auto found = value(std::string(key) + "[" + candidate + "]"))
            return found;
    }
    return value(key);
}

bool DesktopEntry::boolean(std::string_view key) const {
    return value(key) == "true";
}

std::vector<std::string> DesktopEntry::list(std::string_view key) const {
    std::vector<std::string> items;
    const std::optional<std::string> text = value(key);
    if (!text)
        return items;
    std::string item;
    for (std::size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (c == '\\' && i + 1 < text->size() && (*text)[i + 1] == ';') {
            item += ';';
            ++i;
        } else if (c == ';') {
            items.push_back(std::exchange(item, {}));
        } else {
            item += c;
        }
    }
    if (!item.empty())
        items.push_back(item);
    return items;
}

std::string escapeDesktopEntryValue(std::string_view text) {
    std::string escaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case ' ':
            // Only a leading space would be lost to trimming.
            escaped += i == 0 ? "\\s" : " ";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string quoteExecArgument(std::string_view argument) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string percentDoubled;
    for (char c : argument) {
        percentDoubled += c;
        if (c == '%')
            percentDoubled += '%';
    }
    if (!argument.empty() && argument.find_first_of(kReserved) == std::string_view::npos)
        return percentDoubled;
    std::string quoted = "\"";
    for (char c : percentDoubled) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::vector<std::string> splitExec(std::string_view exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false, quoted = false, fieldCode = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                current += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == '"') {
            quoted = inArgument = true;
        } else if (c == ' ' || c == '\t') {
            if (inArgument && !fieldCode)
                arguments.push_back(current);
            current.clear();
            inArgument = fieldCode = false;
        } else if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            if (code == '%') {
                current += '%';
            } else if (current.empty()) {
                fieldCode = true;
            }
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument && !fieldCode)
        arguments.push_back(current);
    return arguments;
}

std::string messagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return "C";
}

std::vector<std::filesystem::path> DesktopFileIndex::applicationFolders() {
    std::vector<std::filesystem::path> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome != nullptr && *dataHome == '/')
        folders.emplace_back(std::filesystem::path(dataHome) / "applications");
    else if (home != nullptr && *home != '\0')
        folders.emplace_back(std::filesystem::path(home) / ".local/share/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string_view dirs =
        dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty() && dir.front() == '/')
            folders.emplace_back(std::filesystem::path(dir) / "applications");
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    }
    return folders;
}

DesktopFileIndex::DesktopFileIndex(const std::vector<std::filesystem::path>& folders) {
    std::map<std::string, std::optional<InstalledApplication>, std::less<>> seen; // none: hidden
    for (const auto& folder : folders) {
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(folder, error), end;
        for (; !error && it != end; it.increment(error)) {
            const std::filesystem::path& file = it->path();
            if (file.extension() != ".desktop" || !it->is_regular_file(error))
                continue;
            std::string id = file.lexically_relative(folder).replace_extension().generic_string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (seen.contains(id))
                continue;
            std::optional<DesktopEntry> entry = DesktopEntry::read(file);
            if (!entry || entry->boolean("Hidden") ||
                entry->value("Type").value_or("Application") != "Application") {
                seen.emplace(id, std::nullopt);
                continue;
            }
            seen.emplace(id, InstalledApplication{id, file, std::move(*entry)});
        }
    }
    for (auto& [id, application] : seen) {
        if (application)
            applications_.emplace(id, std::move(*application));
    }
}

const InstalledApplication* DesktopFileIndex::find(std::string_view id) const {
    const auto found = applications_.find(id);
    return found == applications_.end() ? nullptr : &found->second;
}

const InstalledApplication* DesktopFileIndex::findIgnoringCase(std::string_view name) const {
    for (const auto& [id, application] : applications_) {
        if (ascii::equalsIgnoringCase(id, name))
            return &application;
    }
    return nullptr;
}

const InstalledApplication* DesktopFileIndex::findByStartupWMClass(std::string_view wmClass) const {
    for (const auto& [id, application] : applications_) {
        if (application.entry.value("StartupWMClass") == wmClass)
            return &application;
    }
    return nullptr;
}

std::vector<const InstalledApplication*> DesktopFileIndex::applications() const {
    std::vector<const InstalledApplication*> all;
    for (const auto& [id, application] : applications_)
        all.push_back(&application);
    return all;
}

const InstalledApplication* DesktopFileIndex::findByProgram(std::string_view program) const {
    for (const auto& [id, application] : applications_) {
        const std::vector<std::string> arguments = splitExec(application.entry.value("Exec").value_or(""));
        auto argument = arguments.begin();
        if (argument != arguments.end() && std::filesystem::path(*argument).filename() == "env") {
            ++argument;
            while (argument != arguments.end() && argument->find('=') != std::string::npos)
                ++argument;
        }
        if (argument != arguments.end() && std::filesystem::path(*argument).filename() == program)
            return &application;
    }
    return nullptr;
}

} // namespace platform
