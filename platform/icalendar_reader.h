#pragma once

#include "platform/calendar_event.h"
#include "platform/date.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// Events of iCalendar (.ics) files, as Evolution's calendar folder, vdirsyncer and khal keep them.
namespace platform::icalendar {

// How much of a calendar folder is read, so that a folder chosen by mistake (a home folder) or a huge file
// cannot stall the application.
struct ReadLimits {
    int maximumDepth = 4;                                 // folders below the chosen one
    std::size_t maximumFolders = 1000;                    // subfolders entered, in path order
    std::size_t maximumFiles = 5000;                      // .ics files read, in path order
    std::uintmax_t maximumFileBytes = 16 * 1024 * 1024;   // a larger file is skipped
    std::uintmax_t maximumTotalBytes = 128 * 1024 * 1024; // files past this total are skipped
    std::size_t maximumOccurrencesPerEvent = 100000;      // recurrence steps tried per event
    // Steps a repeating event's rule may take, whether they give a date or not (a rule that fits few dates
    // takes many), up to the window's end or the rule's own end (its UNTIL, or where its COUNT dates end):
    // see stepsToWalk. An event whose rule would need more is skipped and logged (a rule of hours, minutes or
    // seconds whose COUNT may end it earlier than that tells is walked to see). A rule that ended before the
    // window takes none.
    std::size_t maximumStepsPerEvent = 20000;
    // Steps the rules of one whole read may take together, about a second and a half of walking, a step of a
    // rule in a time zone or in another calendar scale than the Gregorian counting as more (see
    // icalendar_rule_cost.h), setting up and planning them included. The rules of all files are walked
    // cheapest first; those that no longer fit are skipped, and logged once.
    std::size_t maximumStepsPerRead = 1000000;
    // Steps that expanding the time zones that the files define may take together, apart from the rules' (a
    // zone is read once by what it defines, however many files define it): a zone that no longer fits is left
    // out with the events whose times are in it, logged once.
    std::size_t maximumZoneStepsPerRead = 300000;
};

// The occurrences of the events of one iCalendar text that `query` asks for: every occurrence of a repeating
// event (its rules, extra dates, excluded dates and changed occurrences), times in their own time zones,
// floating times in `localZone` (an IANA id), a DATE start as an all-day event from its day's local midnight
// to the one after its last day (a day whose clock changes lasting 23 or 25 hours). `calendarTitle` names the
// events' calendar unless the text names it (X-WR-CALNAME). An event whose start cannot be read is skipped;
// a repeating event whose rule would take too many steps keeps only its extra dates (logged), and so does one
// whose rule names no date that exists (the 30th of February). Throws Error when the text holds no calendar
// or there is not enough memory to read it.
std::vector<CalendarEvent> parseEvents(std::string_view text, const EventQuery& query,
                                       const std::optional<std::string>& calendarTitle,
                                       const std::string& localZone, const ReadLimits& limits = {});

// The occurrences that `query` asks for of the events of every .ics file in and below `folder` (hidden
// folders and linked folders are not entered), in path order. A file that cannot be read, holds no calendar
// or needs more memory than there is is skipped and logged. A folder's calendar title is its vdir
// "displayname" file, else the DisplayName of Evolution's source of that name in `evolutionSources`. Ends
// early, with what was read so far, once `stop` is requested. Throws Error when `folder` cannot be opened or
// there is not enough memory to list it.
std::vector<CalendarEvent> readFolder(const std::filesystem::path& folder, const EventQuery& query,
                                      const std::filesystem::path& evolutionSources,
                                      const std::string& localZone, const ReadLimits& limits = {},
                                      std::stop_token stop = {});

// The folders that readFolder enters, for watching them: `folder` and its subfolders within the depth.
std::vector<std::filesystem::path> calendarFolders(const std::filesystem::path& folder,
                                                   const ReadLimits& limits = {});

} // namespace platform::icalendar
