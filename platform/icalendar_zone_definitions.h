#pragma once

#include <string>
#include <string_view>
#include <vector>

// The time zones that calendar files define (VTIMEZONE), known by what they define rather than by their
// names: exporters write the zone of each event into its file, the same in every file or under a name of its
// own in each ("Customized Time Zone 12"), and libical would read and expand each of them again.
namespace platform::icalendar {

// A calendar's text without its VTIMEZONE blocks, and those blocks.
struct ZoneBlocks {
    std::string rest;                     // what the calendar's other components are read from
    std::vector<std::string_view> blocks; // each from its BEGIN line to its END line, within the text given
    // For each block, the calendar it is in: how many BEGIN:VCALENDAR lines come before it, less one (0
    // before the first). A file may hold several calendars, each naming its own zones.
    std::vector<std::size_t> calendars;
};

// Takes the VTIMEZONE blocks out of `text` (their BEGIN and END lines in any case of letters).
ZoneBlocks takeZoneBlocks(std::string_view text);

// The block's lines, each unfolded onto one line and without its line end.
std::vector<std::string> unfoldedLines(std::string_view block);

// The lines of a block that give its zone's TZID (not those of its observances), as they are written: libical
// names the zone by the first of them that it can read.
std::vector<std::string> zoneIdLines(const std::vector<std::string>& lines);

// The lines of a block that name or describe its zone (TZID, TZNAME, TZURL, LAST-MODIFIED, COMMENT, X-
// properties) left out, as they stand: two blocks written alike whatever they name their zone give the same.
std::string writtenChanges(const std::vector<std::string>& lines);

// What a block defines: each observance's kind and changes (DTSTART, TZOFFSETFROM, TZOFFSETTO, RRULE with
// its parts in one order, RDATE), its lines in one order, and the observances in one order. Two blocks that
// define the same changes give the same text, however they name, describe or order them.
std::string definedChanges(const std::vector<std::string>& lines);

} // namespace platform::icalendar
