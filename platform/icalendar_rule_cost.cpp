#include "platform/icalendar_rule_cost.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::icalendar {

bool gregorian(const icalrecurrencetype& rule) {
    return rule.rscale == nullptr || std::string_view(rule.rscale) == "GREGORIAN";
}

namespace {

// How many values one BY list of a rule holds.
template <std::size_t N> std::size_t listSize(const short (&list)[N]) {
    std::size_t size = 0;
    while (size < N && list[size] != ICAL_RECURRENCE_ARRAY_MAX)
        ++size;
    return size;
}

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

// At most how many days one period of a rule gives: the days its lists expand to (libical tries each entry of
// a weekly rule's BYDAY, and each day set by a monthly or yearly rule's lists), else the start's own day (in
// each BYMONTH month of a yearly rule).
double daysPerPeriod(const icalrecurrencetype& rule) {
    const auto entries = [](std::size_t size) { return static_cast<double>(std::max<std::size_t>(1, size)); };
    const std::size_t weekdays = listSize(rule.by_day);
    const std::size_t monthDays = listSize(rule.by_month_day);
    switch (rule.freq) {
    case ICAL_WEEKLY_RECURRENCE:
        return entries(weekdays);
    case ICAL_MONTHLY_RECURRENCE:
        return weekdays != 0 ? 31 : std::min(31.0, entries(monthDays));
    case ICAL_YEARLY_RECURRENCE: {
        // The longest year of the calendars libical knows has 385 days, and 13 months.
        if (listSize(rule.by_week_no) + listSize(rule.by_year_day) != 0)
            return 385;
        const std::size_t months = listSize(rule.by_month);
        if (weekdays != 0) {
            // A weekday with a position is one day of each month (or of the year); without, every one of
            // them.
            double days = 0;
            for (std::size_t i = 0; i < weekdays; ++i)
                days += icalrecurrencetype_day_position(rule.by_day[i]) != 0 ? 1 : months != 0 ? 5 : 53;
            return std::min(385.0, entries(months) * days);
        }
        return std::min(385.0, (months != 0      ? entries(months)
                                : monthDays != 0 ? 13
                                                 : 1) *
                                   entries(monthDays));
    }
    default:
        return 1;
    }
}

// Whether some value of a BY list is such that `fits` holds.
template <std::size_t N, typename Fits> bool anyValue(const short (&list)[N], Fits fits) {
    return std::any_of(list, list + listSize(list), fits);
}

// In how many successive periods that a rule steps to (INTERVAL apart) there is always at least one of its
// dates, whichever periods they are; nothing when that is not known without walking the rule (lists that
// limit the dates, as BYMONTH on a daily rule, or days that some periods lack, as the 31st).
std::optional<int> periodsHoldingADate(const icalrecurrencetype& rule, const icaltimetype& start) {
    const std::size_t positions = listSize(rule.by_set_pos);
    const std::size_t seconds = listSize(rule.by_second);
    const std::size_t timeLists = seconds + listSize(rule.by_minute) + listSize(rule.by_hour);
    const std::size_t weekdays = listSize(rule.by_day);
    const std::size_t monthDays = listSize(rule.by_month_day);
    const std::size_t months = listSize(rule.by_month);
    // BYSETPOS=1 or -1 is there whenever the period has any date; a leap second is in few minutes.
    if (!gregorian(rule) || listSize(rule.by_year_day) + listSize(rule.by_week_no) != 0 ||
        (positions != 0 && !anyValue(rule.by_set_pos, [](short p) { return p == 1 || p == -1; })) ||
        anyValue(rule.by_second, [](short second) { return second > 59; }))
        return std::nullopt;
    // A weekday that every month (or year) holds within its position from either end, and a day of the month
    // that every month holds.
    const auto weekdayOfEvery = [&rule](int farthest) {
        return anyValue(rule.by_day, [farthest](short day) {
            return std::abs(icalrecurrencetype_day_position(day)) <= farthest;
        });
    };
    const bool dayOfEveryMonth = anyValue(rule.by_month_day, [](short day) { return std::abs(day) <= 28; });
    const auto each = [](bool holds) { return holds ? std::optional<int>(1) : std::nullopt; };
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
        if (monthDays + months != 0 || (weekdays != 0 && !weekdayOfEvery(0)))
            return std::nullopt;
        if (weekdays == 0)
            return 1;
        // Seven steps meet every weekday unless they are whole weeks apart.
        return std::max<short>(rule.interval, 1) % 7 != 0 ? std::optional<int>(7) : std::nullopt;
    case ICAL_WEEKLY_RECURRENCE:
        return each(monthDays + months == 0 && (weekdays == 0 || weekdayOfEvery(0)));
    case ICAL_MONTHLY_RECURRENCE:
        return each(months == 0 && (weekdays != 0    ? monthDays == 0 && weekdayOfEvery(4)
                                    : monthDays != 0 ? dayOfEveryMonth
                                                     : start.day <= 28));
    case ICAL_YEARLY_RECURRENCE:
        return each(weekdays != 0    ? monthDays == 0 && weekdayOfEvery(months != 0 ? 4 : 52)
                    : monthDays != 0 ? dayOfEveryMonth
                    : months != 0    ? start.day <= 28
                                     : !(start.month == 2 && start.day == 29));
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

} // namespace

bool namesNoDayOfItsMonths(const icalrecurrencetype& rule) {
    const std::size_t days = listSize(rule.by_month_day);
    if (days == 0 || rule.skip != ICAL_SKIP_OMIT || !gregorian(rule))
        return false;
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

bool selectsNoDayOfAnyPeriod(const icalrecurrencetype& rule) {
    const bool monthly = rule.freq == ICAL_MONTHLY_RECURRENCE;
    if ((!monthly && rule.freq != ICAL_YEARLY_RECURRENCE) || !gregorian(rule))
        return false;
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
    const auto selects = [&probe](const icaltimetype& first) {
        icalrecur_iterator* iterator = icalrecur_iterator_new(probe, first);
        if (iterator == nullptr)
            return false;
        const bool found = !icaltime_is_null_time(icalrecur_iterator_next(iterator));
        icalrecur_iterator_free(iterator);
        return found;
    };
    static const std::vector<icaltimetype> kMonths = periodsOfEachKind(true);
    static const std::vector<icaltimetype> kYears = periodsOfEachKind(false);
    return std::none_of(monthly ? kMonths.begin() : kYears.begin(), monthly ? kMonths.end() : kYears.end(),
                        selects);
}

double timesToTry(const icalrecurrencetype& rule, double from, double to) {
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
    const double step = shortestPeriod * std::max<short>(rule.interval, 1);
    // The periods that hold `from` and `to` count whole.
    const double periods = std::floor(std::max(0.0, to - from) / step) + 2;
    return periods * daysPerPeriod(rule) * timesPerDay;
}

std::optional<double> lastStartAtMost(const icalrecurrencetype& rule, const icaltimetype& start,
                                      double startSeconds) {
    if (rule.count <= 0)
        return std::nullopt;
    const std::optional<int> periods = periodsHoldingADate(rule, start);
    if (!periods)
        return std::nullopt;
    // The periods before the last date: the count's worth of groups, and a group more for the dates before
    // the start. A zone's offset changes by less than two days between any two of its dates.
    constexpr double kOffsetChange = 2 * 86400;
    const double groups = static_cast<double>(rule.count) + 1;
    return startSeconds + groups * *periods * std::max<short>(rule.interval, 1) * longestPeriod(rule.freq) +
           kOffsetChange;
}

} // namespace platform::icalendar
