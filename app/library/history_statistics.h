#pragma once

#include "app/library/transcript.h"
#include "app/library/transcript_history.h"
#include "platform/date.h"
#include "platform/time_zone_calendar.h"

#include <cstdint>
#include <optional>

namespace vellorquin {

// A summary of the transcript history over a period, for the statistics page. Only entries with recognised
// text count: a recording that still awaits transcription does not.
struct HistoryStatistics {
    std::int64_t recordingCount = 0;
    std::int64_t wordCount = 0;      // words of the final texts: runs of characters that are not white space
    double audioSeconds = 0;         // imported files without a known duration add nothing
    std::int64_t activeDayCount = 0; // distinct calendar days with a counted entry

    HistoryStatistics() = default;
    // Counts the entries dated at or after `since` (every entry when absent); `calendar` decides where
    // days begin.
    HistoryStatistics(const TranscriptHistory& entries, std::optional<platform::Date> since,
                      const platform::TimeZoneCalendar& calendar);

    // The whole minutes of audio, as the page shows them.
    std::int64_t audioMinutes() const;

    friend bool operator==(const HistoryStatistics&, const HistoryStatistics&) = default;
};

} // namespace vellorquin
