#include "platform/icalendar_rule_cost.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::icalendar {

bool gregorian(const icalrecurrencetype& rule) {
    return rule.rscale == nullptr || std::string_view(rule.rscale) == "GREGORIAN";
}

namespace {

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

} // namespace

double scaleStepCost(const icalrecurrencetype& rule) {
    if (gregorian(rule))
        return 1;
    const std::string scale = lowerCase(rule.rscale);
    if (scale == "chinese" || scale == "dangi")
        return 300;
    if (scale == "islamic-umalqura")
        return 40;
    return 3;
}

namespace {

// The first day of one month (or year) of each kind in 2000-2027, which holds every kind: a month's days
// depend only on its length and first weekday, a year's on whether it is a leap year and its first weekday.
std::vector<icaltimetype> periodsOfEachKind(bool months) {
    std::vector<icaltimetype> firsts;
    std::set<std::pair<int, int>> kinds;
    for (int year = 2000; year < 2028; ++year)
        for (int month = 1; month <= (months ? 12 : 1); ++month) {
            icaltimetype first = icaltime_null_time();
            first.year = year;
            first.month = month;
            first.day = 1;
            const int length = months ? icaltime_days_in_month(month, year) : icaltime_days_in_year(year);
            if (kinds.insert({length, icaltime_day_of_week(first)}).second)
                firsts.push_back(first);
        }
    return firsts;
}

// At most how many days one month or year of a rule offers before BYSETPOS picks among them, at one time of
// day each: the days that each of its lists expands the period to bound them (the start's own day when it
// has none, in each BYMONTH month of a yearly rule). A weekday without a position is in a month five times
// at most, in a year 53; the longest year of the calendars libical knows has 385 days, and 13 months.
double daysOfferedAtMost(const icalrecurrencetype& rule) {
    const bool yearly = rule.freq == ICAL_YEARLY_RECURRENCE;
    const auto count = [](std::size_t size) { return static_cast<double>(size); };
    const double months = count(listSize(rule.by_month));
    const double monthsOfAYear = yearly ? (months != 0 ? months : 13) : 1;
    double weekdays = 0; // of the period, counted from each entry of BYDAY
    for (std::size_t i = 0; i < listSize(rule.by_day); ++i)
        weekdays += icalrecurrencetype_day_position(rule.by_day[i]) != 0
                        ? (yearly && months != 0 ? months : 1)
                    : !yearly || months != 0 ? 5 * monthsOfAYear
                                             : 53;
    double dates = yearly ? 385 : 31;
    const auto bound = [&dates](double days) { dates = std::min(dates, days); };
    if (listSize(rule.by_day) != 0)
        bound(weekdays);
    if (listSize(rule.by_month_day) != 0)
        bound(monthsOfAYear * count(listSize(rule.by_month_day)));
    if (yearly && listSize(rule.by_week_no) != 0)
        bound(count(listSize(rule.by_week_no)) *
              (listSize(rule.by_day) != 0 ? count(listSize(rule.by_day)) : 7));
    if (yearly && listSize(rule.by_year_day) != 0)
        bound(count(listSize(rule.by_year_day)));
    if (listSize(rule.by_day) + listSize(rule.by_month_day) + listSize(rule.by_week_no) +
            listSize(rule.by_year_day) ==
        0)
        bound(yearly ? std::max(1.0, months) : 1);
    return dates;
}

// At most how many dates one month or year of a rule gives: the positions of BYSETPOS bound the days offered.
double datesPerPeriodAtMost(const icalrecurrencetype& rule) {
    const double offered = daysOfferedAtMost(rule);
    if (listSize(rule.by_set_pos) == 0)
        return offered;
    return std::min(offered, static_cast<double>(listSize(rule.by_set_pos)));
}

// What libical spends on each month or year of a rule before it gives its dates, in the steps of a daily
// rule: it sets up the period's days once (a year of weeks takes the longest), and then gives each date for
// about what a daily rule's step costs.
constexpr double kPeriodSetUpSteps = 4;

// What libical spends on each day that a year offers to BYSETPOS: it sets up all of the year's days that its
// lists name before it picks (a year of twelve months of weekdays with BYSETPOS=-1 takes about 34 steps, not
// five); a month's are few and cost no more than its set-up.
constexpr double kSetPositionDaySteps = 0.15;

// Whether some value of a BY list is such that `fits` holds.
template <std::size_t N, typename Fits> bool anyValue(const short (&list)[N], Fits fits) {
    return std::any_of(list, list + listSize(list), fits);
}

// How the dates of a rule are spread over the periods that it steps to (INTERVAL apart): every `periods`
// successive ones hold at least `dates` of them, whichever periods they are, from the `lead`th after the
// start's on (the dates of the earlier ones may come before the start, which libical skips). A date of a
// period may start up to `overhang` seconds after the period ends (the last week of a year ends in the next).
struct Spread {
    double periods;
    double dates = 1;
    double lead = 1;
    double overhang = 0;
};

// The lengths of the months of a common year; a leap year's February is longer, which only adds dates.
constexpr int kMonthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Whether the rule's BYMONTH names `month` (or names none).
bool namesMonth(const icalrecurrencetype& rule, int month) {
    const std::size_t months = listSize(rule.by_month);
    return months == 0 || std::any_of(rule.by_month, rule.by_month + months, [month](short value) {
               return icalrecurrencetype_month_month(value) == month &&
                      !icalrecurrencetype_month_is_leap(value);
           });
}

// At least how many different places of a period `places` name, counted from its start (positive) or from its
// end (negative): one counted from the start and one from the end may be the same.
double differentPlaces(const std::vector<int>& places) {
    const std::set<int> named(places.begin(), places.end());
    const auto fromEnd = static_cast<std::size_t>(
        std::count_if(named.begin(), named.end(), [](int place) { return place < 0; }));
    return static_cast<double>(std::max(named.size() - fromEnd, fromEnd));
}

// At least how many different days of a month of `length` days the rule's BYMONTHDAY names. Libical finds
// the days counted from the end of the month (-1, the last) only in the months a rule steps through, not in
// the days of a daily rule.
double monthDaysIn(const icalrecurrencetype& rule, int length) {
    const bool fromTheEnd = rule.freq != ICAL_DAILY_RECURRENCE;
    std::vector<int> days;
    for (std::size_t i = 0; i < listSize(rule.by_month_day); ++i)
        if (std::abs(rule.by_month_day[i]) <= length && (rule.by_month_day[i] > 0 || fromTheEnd))
            days.push_back(rule.by_month_day[i]);
    return differentPlaces(days);
}

// At least how many different days of a month (`weeks` 4) or a year (52) the rule's BYDAY names: every
// weekday without a position is there `weeks` times, one with a position once if the position is within
// `weeks` from either end.
double weekdaysIn(const icalrecurrencetype& rule, int weeks) {
    double days = 0;
    for (int weekday = ICAL_SUNDAY_WEEKDAY; weekday <= ICAL_SATURDAY_WEEKDAY; ++weekday) {
        bool every = false;
        std::vector<int> positions;
        for (std::size_t i = 0; i < listSize(rule.by_day); ++i) {
            if (static_cast<int>(icalrecurrencetype_day_day_of_week(rule.by_day[i])) != weekday)
                continue;
            const int position = icalrecurrencetype_day_position(rule.by_day[i]);
            every = every || position == 0;
            if (position != 0 && std::abs(position) <= weeks)
                positions.push_back(position);
        }
        days += every ? weeks : differentPlaces(positions);
    }
    return days;
}

// At least how many days a month of `length` days offers a monthly rule (or a yearly one in its BYMONTH
// months) before BYSETPOS; nothing when that is not known without walking the rule (BYDAY and BYMONTHDAY
// together).
std::optional<double> candidatesOfMonth(const icalrecurrencetype& rule, const icaltimetype& start,
                                        int length) {
    const bool weekdays = listSize(rule.by_day) != 0;
    const bool monthDays = listSize(rule.by_month_day) != 0;
    if (weekdays && monthDays)
        return std::nullopt;
    if (weekdays)
        return weekdaysIn(rule, 4);
    if (monthDays)
        return monthDaysIn(rule, length);
    return start.day <= length ? 1.0 : 0.0; // the start's own day
}

// The spread of a daily rule limited by BYMONTH or BYMONTHDAY, or a weekly one limited by BYMONTH, that steps
// one day (a week) at a time: any 366 days in a row hold each day of a common year once, and of each month at
// least 14 days in a row (the longer of its two parts, if they hold only parts of it), so two of each
// weekday. A 29 February alone comes at least every eight years (2096 and 2104).
std::optional<Spread> spreadOverAYear(const icalrecurrencetype& rule) {
    const bool daily = rule.freq == ICAL_DAILY_RECURRENCE;
    const bool monthDays = listSize(rule.by_month_day) != 0;
    const double weekdays = weekdaysIn(rule, 2);
    if (rule.interval > 1 || listSize(rule.by_set_pos) != 0 ||
        anyValue(rule.by_day, [](short day) { return icalrecurrencetype_day_position(day) != 0; }) ||
        (monthDays && (!daily || weekdays != 0)))
        return std::nullopt;
    double dates = 0;
    for (int month = 1; month <= 12; ++month)
        if (namesMonth(rule, month))
            dates += !daily          ? std::max(2.0, weekdays) // the start's weekday without BYDAY
                     : monthDays     ? monthDaysIn(rule, kMonthLength[month])
                     : weekdays != 0 ? weekdays
                                     : kMonthLength[month];
    if (dates != 0)
        return Spread{daily ? 366.0 : 53.0, dates};
    if (daily && namesMonth(rule, 2) && monthDaysIn(rule, 29) != 0)
        return Spread{2922, 1};
    return std::nullopt;
}

// What a period offers before BYSETPOS (at least `candidates` days) gives at least as many dates: one for
// each position that it holds, else each day. Libical counts a period's BYMONTHDAY days by their entries,
// and a yearly rule's months too, so that two entries of one day (28 and -1 in February) or of one month
// (BYMONTH=8,2,8) move the positions from the end past the last day or onto one date: with BYMONTHDAY, or a
// month named twice, only those from the start are sure.
double datesKept(const icalrecurrencetype& rule, double candidates) {
    if (listSize(rule.by_set_pos) == 0)
        return candidates;
    const std::set<short> months(rule.by_month, rule.by_month + listSize(rule.by_month));
    const bool fromEndSure = (listSize(rule.by_day) != 0 || listSize(rule.by_month_day) == 0) &&
                             months.size() == listSize(rule.by_month);
    std::vector<int> positions;
    for (std::size_t i = 0; i < listSize(rule.by_set_pos); ++i) {
        const int position = rule.by_set_pos[i];
        if (position != 0 && std::abs(position) <= candidates && (position > 0 || fromEndSure))
            positions.push_back(position);
    }
    return differentPlaces(positions);
}

// The spread of a monthly rule: in every month, or (stepping one month at a time) within the longest run of
// months that hold none of its dates; February holds the 29th only in leap years, at least every eight.
std::optional<Spread> spreadOverMonths(const icalrecurrencetype& rule, const icaltimetype& start) {
    double dates[13] = {}; // at least, in each month of a common year
    for (int month = 1; month <= 12; ++month) {
        const std::optional<double> candidates = candidatesOfMonth(rule, start, kMonthLength[month]);
        if (!candidates)
            return std::nullopt;
        dates[month] = namesMonth(rule, month) ? datesKept(rule, *candidates) : 0;
    }
    const double fewest = *std::min_element(dates + 1, dates + 13);
    if (fewest != 0)
        return Spread{1, fewest};
    if (rule.interval > 1)
        return std::nullopt;
    if (*std::max_element(dates + 1, dates + 13) == 0) {
        const std::optional<double> leapDays = candidatesOfMonth(rule, start, 29);
        if (namesMonth(rule, 2) && leapDays && datesKept(rule, *leapDays) != 0)
            return Spread{96};
        return std::nullopt;
    }
    int longest = 0;
    double fewestHeld = 31;
    for (int month = 1; month <= 12; ++month) {
        if (dates[month] == 0)
            continue;
        fewestHeld = std::min(fewestHeld, dates[month]);
        int next = 1;
        while (dates[(month + next - 1) % 12 + 1] == 0)
            ++next;
        longest = std::max(longest, next);
    }
    return Spread{static_cast<double>(longest), fewestHeld};
}

// The spread of a yearly rule: in every year, or (stepping one year at a time) at least every eight years for
// a 29 February and every seven for the 53rd week, which only some years have. Libical finds the days of
// weeks 1 to 51 (or -52 to -2) in every year, but loses those of the last week that fall in the next year in
// some years. A year's weeks begin on 29 December of the year before at the earliest, so that the year after
// the start's is the first whose dates all follow a start before that day, the one after it for a later
// start; its last week ends by 3 January of the next year.
std::optional<Spread> spreadOverYears(const icalrecurrencetype& rule, const icaltimetype& start) {
    if (listSize(rule.by_year_day) != 0)
        return std::nullopt;
    if (listSize(rule.by_week_no) != 0) {
        // Without BYDAY libical places the dates by the start's day of the year, not in the weeks (the reader
        // names the start's weekday); weeks that start on another day than Monday have a 53rd far more
        // rarely than the ISO weeks.
        if (listSize(rule.by_month) + listSize(rule.by_month_day) + listSize(rule.by_set_pos) != 0 ||
            listSize(rule.by_day) == 0 || rule.week_start != ICAL_MONDAY_WEEKDAY ||
            anyValue(rule.by_day, [](short day) { return icalrecurrencetype_day_position(day) != 0; }))
            return std::nullopt;
        std::vector<int> everyYear;
        for (std::size_t i = 0; i < listSize(rule.by_week_no); ++i)
            if ((rule.by_week_no[i] >= 1 && rule.by_week_no[i] <= 51) ||
                (rule.by_week_no[i] >= -52 && rule.by_week_no[i] <= -2))
                everyYear.push_back(rule.by_week_no[i]);
        const double weeks = differentPlaces(everyYear);
        const double days = weekdaysIn(rule, 1);
        const double lead = start.month == 12 && start.day >= 29 ? 2 : 1;
        constexpr double kWeek = 7 * 86400;
        if (weeks != 0)
            return Spread{1, weeks * days, lead, kWeek};
        if (rule.interval > 1 || !anyValue(rule.by_week_no, [](short week) { return week == 53; }))
            return std::nullopt;
        return Spread{7, days, lead, kWeek};
    }
    // Without BYMONTH the year's days are the start's month's, or with BYDAY the whole year's.
    const bool yearLong = listSize(rule.by_month) == 0 && listSize(rule.by_day) != 0;
    const auto candidates = [&](int februaryLength) -> std::optional<double> {
        if (yearLong)
            return listSize(rule.by_month_day) != 0 ? std::nullopt
                                                    : std::optional<double>(weekdaysIn(rule, 52));
        double days = 0;
        for (int month = 1; month <= 12; ++month) {
            if (listSize(rule.by_month) != 0 ? !namesMonth(rule, month) : month != start.month)
                continue;
            const std::optional<double> ofMonth =
                candidatesOfMonth(rule, start, month == 2 ? februaryLength : kMonthLength[month]);
            if (!ofMonth)
                return std::nullopt;
            days += *ofMonth;
        }
        return days;
    };
    const std::optional<double> common = candidates(28);
    if (!common)
        return std::nullopt;
    if (datesKept(rule, *common) != 0)
        return Spread{1, datesKept(rule, *common)};
    const std::optional<double> leap = candidates(29);
    if (rule.interval > 1 || !leap || datesKept(rule, *leap) == 0)
        return std::nullopt;
    return Spread{8};
}

// How the rule's dates are spread over its periods; nothing when that is not known without walking the rule.
std::optional<Spread> spreadOfDates(const icalrecurrencetype& rule, const icaltimetype& start) {
    const std::size_t positions = listSize(rule.by_set_pos);
    const std::size_t seconds = listSize(rule.by_second);
    const std::size_t timeLists = seconds + listSize(rule.by_minute) + listSize(rule.by_hour);
    const std::size_t weekdays = listSize(rule.by_day);
    const std::size_t monthDays = listSize(rule.by_month_day);
    const std::size_t months = listSize(rule.by_month);
    // A leap second is in few minutes.
    if (!gregorian(rule) || anyValue(rule.by_second, [](short second) { return second > 59; }))
        return std::nullopt;
    if (rule.freq == ICAL_MONTHLY_RECURRENCE)
        return spreadOverMonths(rule, start);
    if (rule.freq == ICAL_YEARLY_RECURRENCE)
        return spreadOverYears(rule, start);
    // BYSETPOS=1 or -1 is there whenever the period has any date.
    if (listSize(rule.by_year_day) + listSize(rule.by_week_no) != 0 ||
        (positions != 0 && !anyValue(rule.by_set_pos, [](short p) { return p == 1 || p == -1; })))
        return std::nullopt;
    // A weekday that every day (or week) holds: one without a position.
    const bool weekdayOfEvery =
        anyValue(rule.by_day, [](short day) { return icalrecurrencetype_day_position(day) == 0; });
    const auto each = [](bool holds) { return holds ? std::optional<Spread>(Spread{1}) : std::nullopt; };
    // The lists that limit a rule of each frequency (they let only some of its periods through) have to be
    // empty; of those that expand it, one value that every period holds is enough.
    switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
        return each(timeLists + weekdays + monthDays + months == 0);
    case ICAL_MINUTELY_RECURRENCE:
        return each(timeLists - seconds + weekdays + monthDays + months == 0);
    case ICAL_HOURLY_RECURRENCE:
        return each(listSize(rule.by_hour) + weekdays + monthDays + months == 0);
    case ICAL_DAILY_RECURRENCE:
        if (monthDays + months != 0)
            return spreadOverAYear(rule);
        if (weekdays != 0 && !weekdayOfEvery)
            return std::nullopt;
        if (weekdays == 0)
            return Spread{1};
        // Seven steps meet every weekday unless they are whole weeks apart.
        return std::max<short>(rule.interval, 1) % 7 != 0 ? std::optional<Spread>(Spread{7}) : std::nullopt;
    case ICAL_WEEKLY_RECURRENCE:
        if (monthDays == 0 && months != 0)
            return spreadOverAYear(rule);
        return each(monthDays + months == 0 && (weekdays == 0 || weekdayOfEvery));
    default:
        return std::nullopt;
    }
}

// The longest that one period of the rule's frequency lasts on the clock of its zone.
double longestPeriod(icalrecurrencetype_frequency frequency) {
    constexpr double kDay = 86400;
    switch (frequency) {
    case ICAL_SECONDLY_RECURRENCE:
        return 1;
    case ICAL_MINUTELY_RECURRENCE:
        return 60;
    case ICAL_HOURLY_RECURRENCE:
        return 3600;
    case ICAL_WEEKLY_RECURRENCE:
        return 7 * kDay;
    case ICAL_MONTHLY_RECURRENCE:
        return 31 * kDay;
    case ICAL_YEARLY_RECURRENCE:
        return 366 * kDay;
    default:
        return kDay;
    }
}

// Days from 1 January of the year 0 to the first day of the `month`th month after it (proleptic Gregorian).
double daysToMonth(double month) {
    const double year = std::floor(month / 12);
    const auto inYear = static_cast<int>(month - year * 12);
    // Leap years before `year`: every fourth from the year 0, but not the hundredths that are not
    // fourhundredths.
    const double leapYears = std::ceil(year / 4) - std::ceil(year / 100) + std::ceil(year / 400);
    const bool leap = std::fmod(year, 4) == 0 && (std::fmod(year, 100) != 0 || std::fmod(year, 400) == 0);
    constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return year * 365 + leapYears + kDaysBefore[inYear] + (leap && inYear > 1 ? 1 : 0);
}

// Seconds on the zone's clock from `start` to the end of the `periods`th period of `frequency` counted from
// the beginning of the start's own. Months and years are counted on the calendar from their first day, so
// that the time the start's period ran before it is not counted again; shorter periods at their longest, from
// the start.
double toEndOfPeriods(icalrecurrencetype_frequency frequency, const icaltimetype& start, double periods) {
    const bool yearly = frequency == ICAL_YEARLY_RECURRENCE;
    if (!yearly && frequency != ICAL_MONTHLY_RECURRENCE)
        return periods * longestPeriod(frequency);
    constexpr double kDay = 86400;
    const double month = start.year * 12.0 + (start.month - 1);
    const double firstMonth = yearly ? start.year * 12.0 : month;
    const double intoPeriod =
        (daysToMonth(month) - daysToMonth(firstMonth) + start.day - 1) * kDay +
        (start.is_date != 0 ? 0 : start.hour * 3600.0 + start.minute * 60.0 + start.second);
    return (daysToMonth(firstMonth + periods * (yearly ? 12 : 1)) - daysToMonth(firstMonth)) * kDay -
           intoPeriod;
}

// How long the months of a year may be in a calendar scale other than the Gregorian, as ICU counts them for
// libical (which names the scale in any case): the shortest and the longest that a month of each number has
// (0: a month the scale does not have, a leap month among them), found over 1900-2600.
struct MonthLengths {
    int shortest = 0;
    int longest = 0;
};

// Whether the scale has a leap month of the number `month` (RFC 7529's "5L") that libical finds: the Hebrew
// calendar's only one is its first Adar; ICU puts those of the Chinese and Korean calendars after any month
// in 1900-2600 (after the eleventh in 2033), but after the twelfth only in 2501 and 2596 of the Chinese one,
// which libical looks for year after year for hours without finding it.
bool hasLeapMonth(const std::string& scale, int month) {
    if (scale == "hebrew")
        return month == 5;
    if (scale == "chinese" || scale == "dangi")
        return month >= 1 && month <= 11;
    return false;
}

// `value` is an entry of BYMONTH (a leap month flagged).
std::optional<MonthLengths> otherScaleMonth(const char* scale, short value) {
    const std::string name = lowerCase(scale);
    const int month = icalrecurrencetype_month_month(value);
    const auto fixed = [](int length) { return MonthLengths{length, length}; };
    if (name != "gregorian" && name != "iso8601" && name != "japanese" && name != "buddhist" &&
        name != "roc" && name != "persian" && name != "indian" && name != "coptic" && name != "ethiopic" &&
        name != "ethiopic-amete-alem" && name != "chinese" && name != "dangi" && name != "hebrew" &&
        name.rfind("islamic", 0) != 0)
        return std::nullopt;
    if (icalrecurrencetype_month_is_leap(value) && !hasLeapMonth(name, month))
        return MonthLengths{};
    if (name == "gregorian" || name == "iso8601" || name == "japanese" || name == "buddhist" ||
        name == "roc") {
        if (month > 12)
            return MonthLengths{};
        return MonthLengths{kMonthLength[month], month == 2 ? 29 : kMonthLength[month]};
    }
    if (name == "persian")
        return month > 12    ? MonthLengths{}
               : month <= 6  ? fixed(31)
               : month <= 11 ? fixed(30)
                             : MonthLengths{29, 30};
    if (name == "indian")
        return month > 12   ? MonthLengths{}
               : month == 1 ? MonthLengths{30, 31}
               : month <= 6 ? fixed(31)
                            : fixed(30);
    // Twelve months of thirty days and five or six days.
    if (name == "coptic" || name == "ethiopic" || name == "ethiopic-amete-alem")
        return month > 13 ? MonthLengths{} : month == 13 ? MonthLengths{5, 6} : fixed(30);
    if (month > 12)
        return MonthLengths{};
    // Tishri, Shevat, the first Adar, Nisan, Sivan and Av have 30 days; Heshvan and Kislev 29 or 30; the
    // others 29.
    if (name == "hebrew")
        return icalrecurrencetype_month_is_leap(value) || month == 1 || month == 5 || month == 7 ||
                       month == 9 || month == 11
                   ? fixed(30)
               : month == 2 || month == 3 ? MonthLengths{29, 30}
                                          : fixed(29);
    // The tabular Islamic calendars alternate months of 30 and 29 days, the last 30 in leap years.
    if (name == "islamic-civil" || name == "islamic-tbla")
        return month == 12 ? MonthLengths{29, 30} : fixed(month % 2 == 1 ? 30 : 29);
    return MonthLengths{29, 30};
}

// The entries of the rule's BYMONTH, or all `months` of a year.
std::vector<short> namedMonths(const icalrecurrencetype& rule, int months) {
    std::vector<short> named(rule.by_month, rule.by_month + listSize(rule.by_month));
    if (named.empty())
        for (int month = 1; month <= months; ++month)
            named.push_back(static_cast<short>(month));
    return named;
}

// At most how many days a month of `length` days that begins on `firstWeekday` offers the rule before
// BYSETPOS: each day once for every pair of BYDAY and BYMONTHDAY entries that name it (libical counts
// entries), a BYDAY position counted within the month; the start's own day without either list.
double offeredByMonth(const icalrecurrencetype& rule, int length, int firstWeekday) {
    if (listSize(rule.by_day) + listSize(rule.by_month_day) == 0)
        return 1;
    double offered = 0;
    for (int day = 1; day <= length; ++day) {
        const int weekday = (firstWeekday - 1 + day - 1) % 7 + 1;
        double monthDays = listSize(rule.by_month_day) == 0 ? 1 : 0;
        for (std::size_t i = 0; i < listSize(rule.by_month_day); ++i) {
            const int value = rule.by_month_day[i];
            monthDays += value == day || (value < 0 && length + 1 + value == day) ? 1 : 0;
        }
        double weekdays = listSize(rule.by_day) == 0 ? 1 : 0;
        for (std::size_t i = 0; i < listSize(rule.by_day); ++i) {
            const int position = icalrecurrencetype_day_position(rule.by_day[i]);
            const bool placed = position == 0 || (position > 0 && (day - 1) / 7 + 1 == position) ||
                                (position < 0 && (length - day) / 7 + 1 == -position);
            if (placed && static_cast<int>(icalrecurrencetype_day_day_of_week(rule.by_day[i])) == weekday)
                ++weekdays;
        }
        offered += monthDays * weekdays;
    }
    return offered;
}

// Whether a month or year that offers at most `offered` days gives one: BYSETPOS picks one of them.
bool keepsAny(const icalrecurrencetype& rule, double offered) {
    if (offered == 0)
        return false;
    if (listSize(rule.by_set_pos) == 0)
        return true;
    return anyValue(rule.by_set_pos,
                    [offered](short position) { return position != 0 && std::abs(position) <= offered; });
}

// Whether a monthly or yearly rule of another calendar scale selects no day in any of its months, of any
// length that the scale gives them and beginning on any weekday (a yearly rule's BYSETPOS picking among the
// days of all its months). Libical asks ICU for each month that it tries, which for the Chinese calendar
// takes minutes until the year 20000, so the months are counted here instead. Weeks and days of the year, a
// day of the month that SKIP moves, and the positions of weekdays in a year without BYMONTH are not looked
// at.
bool selectsNoDayOfAnyMonth(const icalrecurrencetype& rule) {
    const bool monthly = rule.freq == ICAL_MONTHLY_RECURRENCE;
    if (listSize(rule.by_week_no) + listSize(rule.by_year_day) != 0 ||
        (listSize(rule.by_month_day) != 0 && rule.skip != ICAL_SKIP_OMIT) ||
        (!monthly && listSize(rule.by_month) == 0 &&
         anyValue(rule.by_day, [](short day) { return icalrecurrencetype_day_position(day) != 0; })))
        return false;
    // A yearly rule without BYMONTH and BYDAY gives the days of its start's month.
    const bool oneMonth = monthly || listSize(rule.by_month) + listSize(rule.by_day) == 0;
    double offered = 0; // by the month that offers the most, or by a whole year
    for (short month : namedMonths(rule, 13)) {
        const std::optional<MonthLengths> lengths = otherScaleMonth(rule.rscale, month);
        if (!lengths)
            return false;
        double most = 0;
        for (int length = lengths->shortest; length != 0 && length <= lengths->longest; ++length)
            for (int weekday = ICAL_SUNDAY_WEEKDAY; weekday <= ICAL_SATURDAY_WEEKDAY; ++weekday)
                most = std::max(most, offeredByMonth(rule, length, weekday));
        offered = oneMonth ? std::max(offered, most) : offered + most;
    }
    return !keepsAny(rule, offered);
}

} // namespace

bool knownScale(const icalrecurrencetype& rule) {
    if (gregorian(rule))
        return true;
    const std::string name = lowerCase(rule.rscale);
    icalarray* scales = icalrecurrencetype_rscale_supported_calendars();
    bool known = false;
    for (std::size_t i = 0; scales != nullptr && i < scales->num_elements && !known; ++i)
        known = lowerCase(*static_cast<const char**>(icalarray_element_at(scales, i))) == name;
    if (scales != nullptr)
        icalarray_free(scales);
    return known;
}

bool namesNoMonthOfItsScale(const icalrecurrencetype& rule) {
    if (listSize(rule.by_month) == 0)
        return false;
    const char* scale = gregorian(rule) ? "gregorian" : rule.rscale;
    return std::all_of(rule.by_month, rule.by_month + listSize(rule.by_month), [&](short month) {
        const std::optional<MonthLengths> lengths = otherScaleMonth(scale, month);
        return lengths && lengths->longest == 0 &&
               (!icalrecurrencetype_month_is_leap(month) || rule.skip == ICAL_SKIP_OMIT);
    });
}

bool namesNoDayOfItsMonths(const icalrecurrencetype& rule) {
    const std::size_t days = listSize(rule.by_month_day);
    if (days == 0 || rule.skip != ICAL_SKIP_OMIT)
        return false;
    if (!gregorian(rule)) {
        for (short month : namedMonths(rule, 13)) {
            const std::optional<MonthLengths> lengths = otherScaleMonth(rule.rscale, month);
            if (!lengths)
                return false;
            for (std::size_t i = 0; i < days; ++i)
                if (std::abs(rule.by_month_day[i]) <= lengths->longest)
                    return false;
        }
        return true;
    }
    constexpr int kLongest[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const std::size_t months = listSize(rule.by_month);
    for (int month = 1; month <= 12; ++month) {
        const bool named = std::any_of(rule.by_month, rule.by_month + months, [month](short value) {
            return icalrecurrencetype_month_month(value) == month && !icalrecurrencetype_month_is_leap(value);
        });
        if (months != 0 && !named)
            continue;
        for (std::size_t i = 0; i < days; ++i)
            if (std::abs(rule.by_month_day[i]) <= kLongest[month])
                return false;
    }
    return true;
}

bool selectsNoDayOfAnyPeriod(const icalrecurrencetype& rule, KnownPeriods& known, double& steps) {
    const bool monthly = rule.freq == ICAL_MONTHLY_RECURRENCE;
    if (!monthly && rule.freq != ICAL_YEARLY_RECURRENCE)
        return false;
    if (!gregorian(rule))
        return selectsNoDayOfAnyMonth(rule);
    const std::size_t dayLists = listSize(rule.by_day) + listSize(rule.by_month_day) +
                                 listSize(rule.by_year_day) + listSize(rule.by_week_no) +
                                 listSize(rule.by_set_pos) + (monthly ? 0 : listSize(rule.by_month));
    if (dayLists == 0)
        return false; // the start's own day, which exists
    icalrecurrencetype probe = rule;
    probe.count = 0;
    probe.until = icaltime_null_time();
    probe.interval = 12000;
    if (monthly)
        probe.by_month[0] = ICAL_RECURRENCE_ARRAY_MAX; // checked on each occurrence, not while setting up
    char* written = icalrecurrencetype_as_string_r(&probe);
    std::string lists = written != nullptr ? written : "";
    icalmemory_free_buffer(written);
    if (const auto found = known.find(lists); found != known.end())
        return found->second;
    // Each try sets an iterator up and steps it up to the year 20000, a thousand years at a time.
    constexpr double kTrySteps = kSetUpSteps + 20;
    const auto selects = [&probe, &steps](const icaltimetype& first) {
        steps += kTrySteps;
        icalrecur_iterator* iterator = icalrecur_iterator_new(probe, first);
        if (iterator == nullptr)
            return false;
        const bool found = !icaltime_is_null_time(icalrecur_iterator_next(iterator));
        icalrecur_iterator_free(iterator);
        return found;
    };
    static const std::vector<icaltimetype> kMonths = periodsOfEachKind(true);
    static const std::vector<icaltimetype> kYears = periodsOfEachKind(false);
    const bool none = std::none_of(monthly ? kMonths.begin() : kYears.begin(),
                                   monthly ? kMonths.end() : kYears.end(), selects);
    known.emplace(std::move(lists), none);
    return none;
}

double stepsToWalk(const icalrecurrencetype& rule, double from, double to) {
    constexpr double kHour = 3600;
    constexpr double kDay = 86400;
    // The shortest period in seconds (a day one hour short for daylight saving), and how many of BYSECOND,
    // BYMINUTE and BYHOUR expand it.
    double shortestPeriod = kDay - kHour;
    int expandingTimeLists = 3;
    switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
        shortestPeriod = 1;
        expandingTimeLists = 0;
        break;
    case ICAL_MINUTELY_RECURRENCE:
        shortestPeriod = 60;
        expandingTimeLists = 1;
        break;
    case ICAL_HOURLY_RECURRENCE:
        shortestPeriod = kHour;
        expandingTimeLists = 2;
        break;
    case ICAL_WEEKLY_RECURRENCE:
        shortestPeriod = 7 * kDay - kHour;
        break;
    case ICAL_MONTHLY_RECURRENCE:
        shortestPeriod = 28 * kDay - kHour; // 13 months of a year in some calendars
        break;
    case ICAL_YEARLY_RECURRENCE:
        shortestPeriod = 353 * kDay - kHour;
        break;
    default:
        break;
    }
    const std::size_t timeLists[3] = {listSize(rule.by_second), listSize(rule.by_minute),
                                      listSize(rule.by_hour)};
    double timesPerDay = 1;
    for (int i = 0; i < expandingTimeLists; ++i)
        timesPerDay *= static_cast<double>(std::max<std::size_t>(1, timeLists[i]));
    double step = shortestPeriod * std::max<short>(rule.interval, 1);
    // A rule of hours, minutes or seconds that lists its own unit steps through the list in each hour, minute
    // or day (the shortest, one hour short), whatever its interval.
    if (expandingTimeLists < 3 && timeLists[expandingTimeLists] != 0) {
        constexpr double kLarger[3] = {60, kHour, kDay - kHour};
        step = kLarger[expandingTimeLists];
        timesPerDay *= static_cast<double>(timeLists[expandingTimeLists]);
    }
    // The periods that hold `from` and `to` count whole.
    const double periods = std::floor(std::max(0.0, to - from) / step) + 2;
    switch (rule.freq) {
    case ICAL_WEEKLY_RECURRENCE: // each entry of BYDAY is tried in each week
        return periods * static_cast<double>(std::max<std::size_t>(1, listSize(rule.by_day))) * timesPerDay;
    case ICAL_MONTHLY_RECURRENCE:
    case ICAL_YEARLY_RECURRENCE:
        return periods * (kPeriodSetUpSteps + datesPerPeriodAtMost(rule) * timesPerDay +
                          (rule.freq == ICAL_YEARLY_RECURRENCE && listSize(rule.by_set_pos) != 0
                               ? daysOfferedAtMost(rule) * kSetPositionDaySteps
                               : 0));
    default:
        return periods * timesPerDay;
    }
}

double stepsToPickAYearOfWeeks(const icalrecurrencetype& rule) {
    constexpr double kDayOfWeeksSteps = 0.05;
    const auto weeks = static_cast<double>(std::min<std::size_t>(listSize(rule.by_week_no), 53));
    return weeks * 7 * kDayOfWeeksSteps;
}

double stepsToPickAmongWeeks(const icalrecurrencetype& rule, double from, double to) {
    if (listSize(rule.by_week_no) == 0 || listSize(rule.by_set_pos) == 0)
        return 0;
    // The years of weeks that hold `from` and a week past `to` count whole; the shortest has 364 days.
    constexpr double kDay = 86400;
    const double years = std::floor(std::max(0.0, to + 7 * kDay - from) / (364 * kDay)) + 2;
    return years * stepsToPickAYearOfWeeks(rule);
}

std::optional<double> lastStartAtMost(const icalrecurrencetype& rule, const icaltimetype& start,
                                      double startSeconds) {
    if (rule.count <= 0)
        return std::nullopt;
    const std::optional<Spread> spread = spreadOfDates(rule, start);
    if (!spread)
        return std::nullopt;
    // From the lead on, each group of periods holds at least the spread's dates: the last date is in the
    // `last`th period after the start's at the latest, and starts before that period ends (or its overhang
    // does). Times are counted on the zone's clock, whose offset changes by less than two days between any
    // two of the rule's dates.
    constexpr double kOffsetChange = 2 * 86400;
    const double last =
        spread->lead + std::ceil(static_cast<double>(rule.count) / spread->dates) * spread->periods - 1;
    const double periodsToItsEnd = last * std::max<short>(rule.interval, 1) + 1;
    return startSeconds + toEndOfPeriods(rule.freq, start, periodsToItsEnd) + spread->overhang +
           kOffsetChange;
}

} // namespace platform::icalendar
