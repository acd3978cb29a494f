#include "app/library/history_statistics.h"

#include "platform/unicode.h"

#include <cmath>
#include <limits>
#include <set>

namespace vellorquin {
namespace {

std::int64_t countWords(std::string_view text) {
    std::int64_t words = 0;
    bool inWord = false;
    for (std::string_view character : platform::unicode::characters(text)) {
        const bool space = platform::unicode::isWhitespace(character);
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return words;
}

} // namespace

HistoryStatistics::HistoryStatistics(const TranscriptHistory& entries, std::optional<platform::Date> since,
                                     const platform::TimeZoneCalendar& calendar) {
    std::set<platform::Date> days;
    for (const Transcript& entry : entries) {
        if (entry.raw.empty() || (since && entry.date < *since))
            continue;
        ++recordingCount;
        wordCount += countWords(entry.text);
        // Negative marks an unknown duration; a duration that is not finite would poison the sum.
        if (std::isfinite(entry.duration) && entry.duration > 0)
            audioSeconds += entry.duration;
        days.insert(calendar.startOfDay(entry.date));
    }
    activeDayCount = static_cast<std::int64_t>(days.size());
}

std::int64_t HistoryStatistics::audioMinutes() const {
    const double minutes = std::trunc(audioSeconds / 60.0);
    // A sum that overflowed to infinity is shown as the largest count rather than converted undefined.
    if (!(minutes < 9.0e18))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(minutes);
}

} // namespace vellorquin
