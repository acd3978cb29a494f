#pragma once

#include <cstddef>
#include <functional>
#include <libical/ical.h>
#include <map>
#include <optional>
#include <string>

// What libical will spend while it walks a recurrence rule, known before it is walked, so that a read can
// leave out the rules that would take too long. It is counted in steps: what libical spends on one date of a
// daily rule (a little over a microsecond on this kind of processor).
namespace platform::icalendar {

// Libical walks a rule whose start is a time of UTC about twice as fast as one whose start is a floating
// time, a date or a time of a zone: a step of the latter counts as two.
inline constexpr double kLocalTimeStepCost = 2;

// What setting up a walk of a rule costs, in steps: libical (or the reader) opens one of ICU's calendars for
// it.
inline constexpr double kSetUpSteps = 10;

// How many values one BY list of a rule holds: up to its end, or all where the list is full (libical writes
// no end after as many values as the list holds, a value repeated among them).
template <std::size_t N> std::size_t listSize(const short (&list)[N]) {
    std::size_t size = 0;
    while (size < N && list[size] != ICAL_RECURRENCE_ARRAY_MAX)
        ++size;
    return size;
}

// Libical expands the changes of a time zone that a calendar file defines by walking the rules of its
// observances; a step of them costs about as much as one of a rule of a zone.
inline constexpr double kZoneStepCost = kLocalTimeStepCost;

// Whether the rule counts in the Gregorian calendar (no RSCALE, or RSCALE=GREGORIAN).
bool gregorian(const icalrecurrencetype& rule);

// What a step of the rule costs in its calendar scale, in steps of the Gregorian calendar. Libical asks ICU
// for every date that a rule of another scale steps to: the Chinese and Korean calendars compute the
// positions of the sun and the moon for each, about 300 times what a Gregorian step costs, the Islamic
// calendar of Umm al-Qura looks its months up at about 40 times; the arithmetic calendars (Hebrew, Persian,
// Indian, Coptic, Ethiopic, the tabular Islamic ones) take up to three times as long.
double scaleStepCost(const icalrecurrencetype& rule);

// Whether libical knows the rule's calendar scale (RSCALE); it refuses a rule of one it does not.
bool knownScale(const icalrecurrencetype& rule);

// Whether every month that the rule's BYMONTH names is one that its calendar scale does not have: a leap
// month of a scale that has none of that number (the Gregorian calendar has none, the Hebrew one only 5L) or
// a month past its last. Libical looks for such a month year after year (the Chinese calendar's 12L for more
// than ten minutes) or gives dates of another month. A rule that SKIPs moves a missing leap month to one that
// exists.
bool namesNoMonthOfItsScale(const icalrecurrencetype& rule);

// Whether the rule's days of the month fall in none of its months (the 30th of February, the 7th of the
// Coptic calendar's thirteenth month), with the month lengths of its calendar scale: libical would look for
// such a date until the year 2582 without finding one.
bool namesNoDayOfItsMonths(const icalrecurrencetype& rule);

// Whether a monthly or yearly rule's days and positions (BYDAY=6MO, BYSETPOS=40) select no day in any month
// or year: libical sets such a rule up by expanding one period after the other until the year 20000 (half a
// second for a Gregorian monthly rule, minutes for a Chinese one). A Gregorian rule is tried by libical on
// each kind of period on its own, a step of 12000 periods (a thousand years of months) ending each try after
// the first; a rule of another calendar scale, which libical would step through ICU, is counted here month by
// month, with every length that the scale gives a month and every weekday that it can begin on. The answer
// for a Gregorian rule is kept in `known` for later rules of the same lists (calendars hold thousands of
// meetings on each Friday the 13th); `steps` is increased by what finding it took.
using KnownPeriods = std::map<std::string, bool, std::less<>>;
bool selectsNoDayOfAnyPeriod(const icalrecurrencetype& rule, KnownPeriods& known, double& steps);

// At most how many steps libical takes while it walks `rule` from `from` to `to` (seconds). It steps one
// period of the rule's frequency at a time (INTERVAL of them at once): a step for each second, minute, hour
// or day, and for each time of day that BYHOUR, BYMINUTE and BYSECOND give in it; for each entry of a weekly
// rule's BYDAY; for each date that a month or a year gives at most, and a few more for setting up its days,
// however few of them the rule keeps.
double stepsToWalk(const icalrecurrencetype& rule, double from, double to);

// What the reader spends on one year of weeks of a yearly rule of weeks whose dates it picks itself, libical
// walking the rule without its weeks: it looks at each day of the weeks that the rule names, 0.05 steps each
// (some 50 nanoseconds, where a step of libical's takes about a microsecond).
double stepsToPickAYearOfWeeks(const icalrecurrencetype& rule);

// At most how many steps the reader takes, beside libical's walk, to pick the positions (BYSETPOS) of such a
// rule among the dates of each year of weeks that a walk from `from` to `to` (seconds) reaches, libical's
// walk going a week past `to`. Nothing for a rule without positions: each date that libical gives is looked
// at on its own, within what its step costs.
double stepsToPickAmongWeeks(const icalrecurrencetype& rule, double from, double to);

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
