#include "platform/icalendar_zone_definitions.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <libical/ical.h>

namespace platform::icalendar {
namespace {

// Whether `line` (without its line end) is `name` in any case of letters, blanks after it allowed.
bool isLine(std::string_view line, std::string_view name) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return line.size() == name.size() &&
           std::equal(line.begin(), line.end(), name.begin(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// The property name of an unfolded line, in capitals: up to its first ';' or ':'.
std::string nameOf(std::string_view line) {
    std::string name(line.substr(0, line.find_first_of(";:")));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

std::string_view valueOf(std::string_view line) {
    const std::size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
}

bool describesTheZone(const std::string& name) {
    return name == "TZID" || name == "TZNAME" || name == "TZURL" || name == "LAST-MODIFIED" ||
           name == "COMMENT" || name.rfind("X-", 0) == 0;
}

} // namespace

ZoneBlocks takeZoneBlocks(std::string_view text) {
    ZoneBlocks taken;
    std::size_t kept = 0;  // where the text not yet copied begins
    std::size_t begin = 0; // of the block being read, while `inBlock`
    bool inBlock = false;
    std::size_t calendarsBegun = 0;
    for (std::size_t line = 0; line < text.size();) {
        const std::size_t feed = text.find('\n', line);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
        const std::string_view content =
            text.substr(line, (feed == std::string_view::npos ? end : feed) - line);
        const char first = content.empty() ? '\0' : static_cast<char>(std::toupper(content[0]));
        if (!inBlock && first == 'B' && isLine(content, "BEGIN:VCALENDAR")) {
            ++calendarsBegun;
        } else if (!inBlock && first == 'B' && isLine(content, "BEGIN:VTIMEZONE")) {
            inBlock = true;
            begin = line;
        } else if (inBlock && first == 'E' && isLine(content, "END:VTIMEZONE")) {
            inBlock = false;
            taken.rest.append(text.substr(kept, begin - kept));
            taken.blocks.push_back(text.substr(begin, end - begin));
            taken.calendars.push_back(calendarsBegun == 0 ? 0 : calendarsBegun - 1);
            kept = end;
        }
        line = end;
    }
    // A block without its end is left to the parser, which reads what it can of it.
    taken.rest.append(text.substr(kept));
    return taken;
}

std::vector<std::string> unfoldedLines(std::string_view block) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < block.size();) {
        const std::size_t feed = block.find('\n', at);
        std::string_view line =
            block.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
        at = feed == std::string_view::npos ? block.size() : feed + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !lines.empty())
            lines.back().append(line.substr(1));
        else if (!line.empty())
            lines.emplace_back(line);
    }
    return lines;
}

std::vector<std::string> zoneIdLines(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    int depth = 0;
    for (const std::string& line : lines) {
        const std::string name = nameOf(line);
        if (name == "BEGIN")
            ++depth;
        else if (name == "END")
            --depth;
        else if (depth == 1 && name == "TZID")
            found.push_back(line);
    }
    return found;
}

std::string writtenChanges(const std::vector<std::string>& lines) {
    std::string written;
    for (const std::string& line : lines)
        if (!describesTheZone(nameOf(line))) {
            written += line;
            written += '\n';
        }
    return written;
}

std::string definedChanges(const std::vector<std::string>& lines) {
    std::vector<std::string> observances;
    std::vector<std::string> current; // the lines of the observance being read
    std::string kind;
    for (const std::string& line : lines) {
        const std::string name = nameOf(line);
        if (name == "BEGIN") {
            kind = std::string(valueOf(line));
            std::transform(kind.begin(), kind.end(), kind.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            current.clear();
        } else if (name == "END") {
            if (kind.empty())
                continue;
            std::sort(current.begin(), current.end());
            std::string observance = kind;
            for (const std::string& change : current)
                observance += '\n' + change;
            observances.push_back(std::move(observance));
            kind.clear();
        } else if (!kind.empty() && !describesTheZone(name)) {
            std::string value(valueOf(line));
            if (name == "RRULE") {
                icalrecurrencetype rule = icalrecurrencetype_from_string(value.c_str());
                if (rule.freq != ICAL_NO_RECURRENCE) {
                    char* written = icalrecurrencetype_as_string_r(&rule);
                    if (written != nullptr)
                        value = written;
                    icalmemory_free_buffer(written);
                }
                std::free(rule.rscale);
            }
            current.push_back(name + ':' + value);
        }
    }
    std::sort(observances.begin(), observances.end());
    std::string defined;
    for (const std::string& observance : observances)
        defined += observance + "\n\n";
    return defined;
}

} // namespace platform::icalendar
