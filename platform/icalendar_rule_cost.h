#pragma once

#include <libical/ical.h>
#include <optional>

// What libical will try while it walks a recurrence rule, known before it is walked, so that a read can leave
// out the rules that would take too long.
namespace platform::icalendar {

// Libical asks ICU for every date that a rule in another calendar scale tries; the Chinese and Korean
// calendars compute the positions of the sun and the moon for each, about a hundred times what a Gregorian
// date costs.
inline constexpr double kOtherScaleCostPerTime = 100;

// Whether the rule counts in the Gregorian calendar (no RSCALE, or RSCALE=GREGORIAN).
bool gregorian(const icalrecurrencetype& rule);

// Whether the rule's days of the month fall in none of its months (the 30th of February): libical would look
// for such a date until the year 2582 without finding one.
bool namesNoDayOfItsMonths(const icalrecurrencetype& rule);

// Whether a monthly or yearly rule's days and positions (BYDAY=6MO, BYSETPOS=40) select no day in any month
// or year: libical sets such a rule up by expanding one period after the other until the year 20000 (half a
// second for a monthly rule). Each kind of period is tried on its own; a step of 12000 periods (a thousand
// years of months) ends each try after the first.
bool selectsNoDayOfAnyPeriod(const icalrecurrencetype& rule);

// At most how many times libical tries while it walks `rule` from `from` to `to` (seconds): it steps one
// period of the rule's frequency at a time (INTERVAL of them at once) and tries in each every day and time
// that the expanding lists give, whether or not the other lists let it through.
double timesToTry(const icalrecurrencetype& rule, double from, double to);

// The latest (in seconds) that the last date of a rule with COUNT can start, its first date starting at
// `start` (`startSeconds`): libical stops after COUNT dates, and where some of the rule's dates are in every
// few periods whatever they are, COUNT of them take at most so many groups of those periods. The periods may
// be many where the rule's lists leave some empty: a year for BYMONTH on a daily rule, eight for a 29
// February, seven for the 53rd week. Nothing without COUNT, or when how the dates are spread is not known
// without walking the rule (BYDAY with BYMONTHDAY, BYYEARDAY, another calendar scale): such a rule ends where
// its walk does.
std::optional<double> lastStartAtMost(const icalrecurrencetype& rule, const icaltimetype& start,
                                      double startSeconds);

} // namespace platform::icalendar
