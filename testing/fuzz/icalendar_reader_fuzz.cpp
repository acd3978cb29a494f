// Feeds arbitrary text to the iCalendar reader: calendar files come from outside (synced invitations), so no
// text may crash it or keep it busy. Built and run by hand (see README), not by the project's build.
#include "platform/error.h"
#include "platform/icalendar_reader.h"
#include "platform/log_sinks.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Skipped events are logged; syslog would only slow the fuzzer down.
    static const platform::log_sinks::ScopedSystemLogSink quiet{
        [](const platform::log_sinks::SystemLogEntry&) {}};
    const platform::Date start = platform::Date::fromUnixSeconds(1773144000); // 2026-03-10 12:00 UTC
    try {
        platform::icalendar::parseEvents(std::string_view(reinterpret_cast<const char*>(data), size),
                                         {.start = start, .end = start.adding(7 * 86400)}, std::nullopt,
                                         "Europe/Berlin");
    } catch (const platform::Error&) {
        // A text that holds no calendar is refused; that is an answer, not a fault.
    }
    return 0;
}
