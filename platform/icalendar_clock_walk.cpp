#include "platform/icalendar_clock_walk.h"

#include "platform/icalendar_rule_cost.h"
#include "platform/icalendar_zone_clock.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::icalendar {

namespace {

// The units that a rule of hours, minutes or seconds lists and steps, smallest first, and the day above them.
constexpr int kSecond = 0;
constexpr int kMinute = 1;
constexpr int kHour = 2;
constexpr int kDay = 3;
constexpr UCalendarDateFields kField[4] = {UCAL_SECOND, UCAL_MINUTE, UCAL_HOUR_OF_DAY, UCAL_DAY_OF_MONTH};

// The last year libical walks to with a 64-bit time_t.
constexpr int kLastYear = 2582;

template <std::size_t N> std::vector<short> listed(const short (&list)[N]) {
    return std::vector<short>(list, list + listSize(list));
}

template <std::size_t N> void sortOnce(short (&list)[N]) {
    short* const end = list + listSize(list);
    std::sort(list, end);
    std::fill(std::unique(list, end), end, ICAL_RECURRENCE_ARRAY_MAX);
}

template <std::size_t N> bool holds(const short (&list)[N], int value) {
    const short* end = list + listSize(list);
    return std::find(list, end, value) != end;
}

template <std::size_t N> bool named(const short (&list)[N]) {
    return listSize(list) != 0;
}

} // namespace

void sortTimesOfDay(icalrecurrencetype& rule) {
    sortOnce(rule.by_hour);
    sortOnce(rule.by_minute);
    sortOnce(rule.by_second);
}

struct ClockWalk::State {
    icalrecurrencetype rule{};
    int unit = kHour; // of the rule's frequency
    IcuCalendar calendar;
    IcuCalendar scale; // the rule's calendar scale, for its months and days; none: the Gregorian
    icaltimezone* zone = nullptr;
    // How the calendar reads a time that the clock shows twice: the first of the two while the walk stands in
    // the first pass of an hour (half hour) that the clock shows twice, where the rule's own start is (which
    // RFC 5545 reads as the first) or where a step reached; else the second. So the walk steps on in elapsed
    // time through both passes, and its COUNT counts each date across every change of the clock, where
    // libical reads a time that it sets as the second and loses the hour between.
    TwiceReading twice = std::make_shared<ShownTwice>(ShownTwice::second);
    bool inTheStartsFirstPass = false;
    bool leftTheStartsFirstPass = false;
    icaltimetype istart{};     // where the walk begins, as written
    icaltimetype shownStart{}; // where the clock shows it
    double startMillis = 0;    // the instant of that: no time before it is given
    bool rulesOwnStart = true;
    // A start that the clock skips which libical moves on by the interval (02:59 to 04:59 every other hour
    // where the clock skips from 02:00 to 03:00) is still the first date where its time passes the rule.
    bool startBeforeTheWalk = false;
    bool atTheBeginning = true; // where the walk stands before its first step has not been looked at
    icaltimetype last{};        // the time the walk stands at
    // The seconds, minutes and hours that each step sets, in ascending order: the rule's own lists, else the
    // start's second (and minute of an hourly rule), which libical fills in.
    std::vector<short> lists[3];
    // Where each list stands: -1 before its first value (the start's own value of the rule's unit below it).
    int index[3] = {0, 0, 0};
    int occurrences = 0;
    std::vector<std::pair<int, int>> setInThisStep; // the units that the step set, and their values
    bool addedInThisStep = false;
    bool dayAhead = false; // a listed hour that the clock skipped moved the walk into the next day

    // Whether the walk stands at the first of two instants at which the clock shows its time.
    // Where the clock's offset a day on is not smaller, it is not: looked at every step, this costs two
    // readings of the zone's offsets where the clock goes on unchanged.
    bool atAFirstOfTwo() const {
        if (zone == nullptr)
            return false;
        const double at = millis() / 1000;
        const double offset = offsetAt(zone, at);
        if (offsetAt(zone, at + offset + 86400) >= offset)
            return false;
        const auto [first, second] = instantsOfClock(zone, at + offset);
        return first == at && first != second;
    }
    // Wherever the walk came to stand: it reads the times it sets as the first of two while it stands at the
    // first of two instants that show its time, before a check of the date sets the time again.
    void noteWhereItStands() {
        const bool atAFirst = atAFirstOfTwo();
        *twice = atAFirst ? ShownTwice::first : ShownTwice::second;
        if (inTheStartsFirstPass && !atAFirst) {
            inTheStartsFirstPass = false;
            leftTheStartsFirstPass = true;
        }
    }

    // Whether a time of the walk, at the instant `millis`, is past the rule's UNTIL: a time of a zone is
    // compared with an UNTIL in UTC as the instant it is (the clock shows some times twice), a floating one
    // by the clocks, as libical compares them.
    bool pastTheUntil(const icaltimetype& at, double millis) const {
        if (zone != nullptr && icaltime_is_utc(rule.until) && rule.until.is_date == 0)
            return millis / 1000 > clockSeconds(rule.until);
        return icaltime_compare(at, rule.until) > 0;
    }

    double millis() const {
        UErrorCode status = U_ZERO_ERROR;
        return ucal_getMillis(calendar.get(), &status);
    }
    int get(UCalendarDateFields field) const {
        UErrorCode status = U_ZERO_ERROR;
        return ucal_get(calendar.get(), field, &status);
    }
    void set(int of, int value) {
        ucal_set(calendar.get(), kField[of], value);
        setInThisStep.emplace_back(of, value);
    }
    void add(int of, int amount) {
        addedInThisStep = true;
        UErrorCode status = U_ZERO_ERROR;
        ucal_add(calendar.get(), kField[of], amount, &status);
    }
    icaltimetype clock() const {
        icaltimetype time = istart;
        time.year = get(UCAL_YEAR);
        time.month = get(UCAL_MONTH) + 1;
        time.day = get(UCAL_DATE);
        if (time.is_date == 0) {
            time.hour = get(UCAL_HOUR_OF_DAY);
            time.minute = get(UCAL_MINUTE);
            time.second = get(UCAL_SECOND);
        }
        return time;
    }

    // Libical's next_unit: moves the unit `of` on to its list's next value (and past the list's end the next
    // larger unit, for the rule's own unit) or by the interval, once every smaller unit has run through its
    // list. Returns whether this unit ran through its own.
    bool advance(int of) {
        if (of > kSecond && !advance(of - 1))
            return false;
        const std::vector<short>& values = lists[of];
        bool wrapped = false;
        if (!values.empty()) {
            if (++index[of] == static_cast<int>(values.size())) {
                index[of] = 0;
                wrapped = true;
            }
            set(of, values[static_cast<std::size_t>(index[of])]);
            // A listed hour that the clock skipped into the next day (23:00 where it goes from 23:00 to
            // 00:00) brought the walk there already: libical adds another day, and loses that one.
            if (wrapped && of == unit && !(of == kHour && dayAhead))
                add(of + 1, 1);
            if (wrapped && of == unit)
                dayAhead = false;
        } else if (of == unit) {
            add(of, std::max<short>(rule.interval, 1));
        }
        return wrapped;
    }

    // Where a step crossed a change of the clock by part of the unit it added (half an hour on Lord Howe
    // Island), the seconds, minutes and hours it set no longer show; libical sets them again on the next
    // step, which brings it back to the same instant for ever. They are set again here, and where that goes
    // back to where the step began, on the next larger unit of the clock. Whether that found a later time.
    // Elsewhere a step is what libical's is, back to a time before the start included.
    bool settle(double before) {
        const auto drifted = [&] {
            return std::any_of(setInThisStep.begin(), setInThisStep.end(),
                               [&](const auto& set) { return get(kField[set.first]) != set.second; });
        };
        // A time that the clock skips (02:30 when summer time begins) shows as the hour after without an
        // added unit: libical's own, which it moves on from.
        if (!addedInThisStep || !drifted())
            return true;
        if (setInThisStep.empty())
            return false;
        int upper = kSecond;
        for (const auto& set : setInThisStep)
            upper = std::max(upper, set.first + 1);
        for (int tries = 0; tries < 3; ++tries) {
            for (const auto& [of, value] : setInThisStep)
                ucal_set(calendar.get(), kField[of], value);
            if (millis() > before)
                return true;
            if (upper == kDay)
                add(kDay, 1);
            else
                ucal_set(calendar.get(), kField[upper], get(kField[upper]) + 1);
        }
        return false;
    }

    // Whether the time the walk stands at passes the rule's lists that limit its dates, as libical checks
    // them: on the rule's calendar scale, a value of BYDAY or BYMONTHDAY that counts from the end (or has a
    // position) matching none. Libical sets the date of the clock again to read its weekday, which computes
    // the instant from the clock's fields: a time that the clock shows twice goes on as the second of the
    // two. `asWritten`: the lists of times are checked with the start's time as written.
    bool passes(bool asWritten = false) const {
        icaltimetype at = clock();
        if (asWritten) {
            at.hour = istart.hour;
            at.minute = istart.minute;
            at.second = istart.second;
        }
        ucal_set(calendar.get(), UCAL_YEAR, at.year);
        ucal_set(calendar.get(), UCAL_MONTH, at.month - 1);
        ucal_set(calendar.get(), UCAL_DAY_OF_MONTH, at.day);
        UCalendar* dates = calendar.get();
        if (scale) {
            UErrorCode status = U_ZERO_ERROR;
            ucal_setMillis(scale.get(), millis(), &status);
            dates = scale.get();
        }
        UErrorCode status = U_ZERO_ERROR;
        const auto of = [&](UCalendarDateFields field) { return ucal_get(dates, field, &status); };
        int month = of(UCAL_MONTH) + 1;
        if (of(UCAL_IS_LEAP_MONTH) != 0)
            month |= 0x1000; // libical's flag of a leap month
        // A list of a unit smaller than the rule's is stepped through, not checked.
        const auto limits = [&](int byUnit) { return byUnit >= unit; };
        return reachedFromTheStart(at) &&
               (!limits(kSecond) || !named(rule.by_second) || holds(rule.by_second, at.second)) &&
               (!limits(kMinute) || !named(rule.by_minute) || holds(rule.by_minute, at.minute)) &&
               (!named(rule.by_hour) || holds(rule.by_hour, at.hour)) &&
               (!named(rule.by_day) || holds(rule.by_day, of(UCAL_DAY_OF_WEEK))) &&
               (!named(rule.by_month_day) || holds(rule.by_month_day, of(UCAL_DATE))) &&
               (!named(rule.by_month) || holds(rule.by_month, month)) &&
               (!named(rule.by_year_day) || holds(rule.by_year_day, of(UCAL_DAY_OF_YEAR)));
    }

    // Whether the interval reaches the time from the start, where the rule's own unit steps through a list in
    // the start's own hour (minute, day) as the clock shows it: libical goes on there to the values after the
    // start's in the list as it is written, whatever the interval, and to every listed value from the next
    // hour (minute, day) on. The hour that the clock shows again after the start's is another hour.
    bool reachedFromTheStart(const icaltimetype& at) const {
        const int interval = std::max<short>(rule.interval, 1);
        const icaltimetype& from = shownStart;
        if (!rulesOwnStart || interval == 1 || lists[unit].empty() ||
            (unit < kHour && leftTheStartsFirstPass) || at.year != from.year || at.month != from.month ||
            at.day != from.day || (unit < kHour && at.hour != from.hour) ||
            (unit < kMinute && at.minute != from.minute))
            return true;
        const int value[3] = {at.second, at.minute, at.hour};
        const int fromStart[3] = {from.second, from.minute, from.hour};
        return (value[unit] - fromStart[unit]) % interval == 0;
    }
};

ClockWalk::ClockWalk(std::unique_ptr<State> state) : state_(std::move(state)) {}
ClockWalk::~ClockWalk() = default;

std::optional<ClockWalk> ClockWalk::start(icalrecurrencetype rule, const icaltimetype& start,
                                          icaltimezone* zone, bool rulesOwnStart) {
    if (rule.freq > ICAL_HOURLY_RECURRENCE || named(rule.by_week_no) || !icaltime_is_valid_time(start) ||
        start.year < 0 || start.year > kLastYear || start.month < 1 || start.month > 12 || start.day < 1 ||
        start.day > icaltime_days_in_month(start.month, start.year) ||
        (start.is_date == 0 && (start.hour < 0 || start.hour > 23 || start.minute < 0 || start.minute > 59 ||
                                start.second < 0 || start.second > 59)))
        return std::nullopt;
    const icalrecurrencetype written = rule;
    sortTimesOfDay(rule);
    auto state = std::make_unique<State>();
    State& s = *state;
    s.unit = rule.freq == ICAL_SECONDLY_RECURRENCE   ? kSecond
             : rule.freq == ICAL_MINUTELY_RECURRENCE ? kMinute
                                                     : kHour;
    s.zone = zone;
    // The rule's own start is read as RFC 5545 reads it, the first of two instants where the clock shows it
    // twice.
    const ClockInstants startShown = instantsOfClock(zone, clockSeconds(start));
    s.inTheStartsFirstPass = rulesOwnStart && start.is_date == 0 && startShown.first != startShown.second;
    if (s.inTheStartsFirstPass)
        *s.twice = ShownTwice::first;
    s.calendar = zoneCalendar(zone, "@calendar=gregorian", s.twice);
    if (!s.calendar)
        return std::nullopt;
    if (rule.rscale != nullptr && std::string_view(rule.rscale) != "GREGORIAN" &&
        std::string_view(rule.rscale) != "gregorian") {
        std::string scale(rule.rscale);
        std::transform(scale.begin(), scale.end(), scale.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const bool hebrew = scale == "hebrew";
        s.scale = zoneCalendar(zone, ("@calendar=" + scale).c_str());
        if (!s.scale)
            return std::nullopt;
        // Libical numbers the Hebrew months as ICU does, its first Adar (5L) the sixth.
        if (hebrew)
            for (short& month : rule.by_month) {
                if (month == ICAL_RECURRENCE_ARRAY_MAX)
                    break;
                if (month > 5)
                    month = static_cast<short>(icalrecurrencetype_month_month(month) + 1);
            }
    }
    s.rule = rule;
    s.istart = start;
    s.rulesOwnStart = rulesOwnStart;
    UErrorCode status = U_ZERO_ERROR;
    const auto setClock = [&](int hour, int minute, int second) {
        ucal_setDateTime(s.calendar.get(), start.year, start.month - 1, start.day, hour, minute, second,
                         &status);
    };
    const int startHour = start.is_date != 0 ? 0 : start.hour;
    const int startMinute = start.is_date != 0 ? 0 : start.minute;
    const int startSecond = start.is_date != 0 ? 0 : start.second;
    setClock(startHour, startMinute, startSecond);
    // The start as the clock shows it: a time that it skips is read with the offset before the change, which
    // shows it past the change.
    const icaltimetype shown = s.clock();
    s.startMillis = s.millis();
    if (U_FAILURE(status))
        return std::nullopt;
    // A start that the clock skips into the next day (23:30 where it goes from 23:00 to 00:00) is walked from
    // where the clock shows it: libical's own walk goes back before it there (to 00:00 for 23:30 shown as
    // 00:30), and counts the hours of its interval from the written hour as if the day had not changed.
    if (shown.year != start.year || shown.month != start.month || shown.day != start.day)
        return ClockWalk::start(written, shown, zone, rulesOwnStart);
    s.shownStart = shown;

    // The rule's own lists of seconds, minutes and hours, in ascending order.
    std::vector<short> own[3] = {listed(rule.by_second), listed(rule.by_minute), listed(rule.by_hour)};
    const int fromStart[3] = {shown.second, shown.minute, shown.hour};
    for (int of = kSecond; of <= kHour; ++of) {
        // Libical steps through the list of the rule's unit and fills that of a smaller unit with the start's
        // value; a list of a larger one limits the rule (checked, not stepped through).
        if (of < s.unit)
            s.lists[of] = own[of].empty() ? std::vector<short>{static_cast<short>(fromStart[of])} : own[of];
        else if (of == s.unit)
            s.lists[of] = own[of];
    }
    // The list of the rule's unit goes on after the start's own value: its next step is to the first larger.
    const std::vector<short>& ownList = s.lists[s.unit];
    s.index[s.unit] = static_cast<int>(std::upper_bound(ownList.begin(), ownList.end(), fromStart[s.unit]) -
                                       ownList.begin()) -
                      1;
    // Libical begins at the start's own value of the rule's unit and at the first value of each list of the
    // others, which may be before the start (and is then passed over), or after the start's own hour (minute
    // of a rule of seconds). That first hour (minute) it walks holds every value of the rule's own list from
    // its first on: libical, stepping on from where the start's value stands in the list, passes over the
    // first.
    const auto first = [&](int of, int ownValue) {
        if (of == s.unit)
            return ownValue;
        if (!own[of].empty())
            return static_cast<int>(own[of][0]);
        return fromStart[of];
    };
    int begin[3] = {first(kSecond, startSecond), first(kMinute, startMinute), first(kHour, startHour)};
    const bool laterPeriod = (s.unit < kHour && begin[kHour] > startHour) ||
                             (s.unit == kSecond && begin[kHour] == startHour && begin[kMinute] > startMinute);
    if (laterPeriod && !ownList.empty()) {
        s.index[s.unit] = 0;
        begin[s.unit] = ownList[0];
    }
    setClock(begin[kHour], begin[kMinute], begin[kSecond]);
    // A start whose own unit does not show on the clock (02:59 where the clock skips to 03:59) is moved on to
    // the next value that its interval reaches from there.
    const short interval = std::max<short>(rule.interval, 1);
    const int startValue[3] = {startSecond, startMinute, startHour};
    if (interval > 1) {
        const int diff = std::abs(startValue[s.unit] - fromStart[s.unit]) % interval;
        if (diff != 0) {
            // The start where the clock shows it, as the first date where its time passes the rule (its
            // seconds and minutes too, which the walk steps through): checked before the walk moves on.
            const auto listedOrNone = [&s](int of, int value) {
                return s.lists[of].empty() ||
                       std::find(s.lists[of].begin(), s.lists[of].end(), value) != s.lists[of].end();
            };
            setClock(startHour, startMinute, startSecond);
            s.startBeforeTheWalk = rulesOwnStart && listedOrNone(kSecond, startSecond) &&
                                   (s.unit <= kMinute || listedOrNone(kMinute, startMinute)) &&
                                   (s.passes() || s.passes(true));
            setClock(begin[kHour], begin[kMinute], begin[kSecond]);
            s.add(s.unit, interval - diff);
        }
    }
    s.setInThisStep.clear();
    s.addedInThisStep = false;
    s.noteWhereItStands();
    s.last = s.clock();
    if (U_FAILURE(status) || s.last.year > kLastYear)
        return std::nullopt;
    return ClockWalk(std::move(state));
}

double ClockWalk::standsAt() const {
    return state_->millis() / 1000;
}

ClockWalk::Next ClockWalk::next(double& steps, Occurrence& found) {
    State& s = *state_;
    const bool until = !icaltime_is_null_time(s.rule.until);
    if ((s.rule.count != 0 && s.occurrences >= s.rule.count) ||
        (until && s.pastTheUntil(s.startBeforeTheWalk ? s.shownStart : s.last,
                                 s.startBeforeTheWalk ? s.startMillis : s.millis())))
        return Next::ended;
    if (s.startBeforeTheWalk) {
        s.startBeforeTheWalk = false;
        ++s.occurrences;
        found.clock = s.shownStart;
        found.instant = s.startMillis / 1000;
        return Next::occurrence;
    }
    // The instant the walk reached, before libical's check of the date moves a time shown twice to the
    // second.
    double reached = s.millis();
    // A start that the clock skips is the first date where its time as written passes the rule's lists
    // (BYHOUR=2 from 02:30 where the clock goes from 02:00 to 03:00), as libical checks it.
    const bool atASkippedStart =
        s.rulesOwnStart && icaltime_compare(s.last, s.shownStart) == 0 &&
        (s.istart.hour != s.shownStart.hour || s.istart.minute != s.shownStart.minute ||
         s.istart.second != s.shownStart.second);
    const bool startShown =
        s.atTheBeginning && reached >= s.startMillis && (s.passes() || (atASkippedStart && s.passes(true)));
    s.atTheBeginning = false;
    if (!startShown) {
        do {
            if (steps < 1)
                return Next::outOfSteps;
            steps -= 1;
            const double before = s.millis();
            s.setInThisStep.clear();
            s.addedInThisStep = false;
            const icaltimetype stood = s.last;
            s.advance(s.unit);
            if (!s.settle(before))
                return Next::stuck;
            reached = s.millis();
            s.noteWhereItStands();
            s.last = s.clock();
            if (s.unit == kHour && !s.lists[kHour].empty() && !s.addedInThisStep &&
                (s.last.day != stood.day || s.last.month != stood.month || s.last.year != stood.year))
                s.dayAhead = true;
            if (s.last.year > kLastYear || (until && s.pastTheUntil(s.last, reached)))
                return Next::ended;
        } while (reached < s.startMillis || !s.passes());
    }
    ++s.occurrences;
    found.clock = s.last;
    found.instant = reached / 1000;
    return Next::occurrence;
}

} // namespace platform::icalendar
