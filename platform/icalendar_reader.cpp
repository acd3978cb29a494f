#include "platform/icalendar_reader.h"

#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/icalendar_clock_walk.h"
#include "platform/icalendar_rule_cost.h"
#include "platform/icalendar_zone_clock.h"
#include "platform/icalendar_zone_definitions.h"
#include "platform/log_sinks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <libical/ical.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace platform::icalendar {
namespace {

namespace fs = std::filesystem;

void logProblem(const std::string& message) {
    log_sinks::writeSystemLog(log_sinks::SystemLogType::error, "Lumaret", "Calendar", message);
}

struct ComponentDeleter {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

// A time of the file with the zone it is to be read in; null zone: UTC.
struct ZonedTime {
    icaltimetype time;
    icaltimezone* zone;
};

icaltimezone* zoneNamed(const char* tzid) {
    if (tzid == nullptr || *tzid == '\0')
        return nullptr;
    if (icaltimezone* zone = icaltimezone_get_builtin_timezone(tzid))
        return zone;
    // Evolution writes ids with a prefix ("/freeassociation.sourceforge.net/Europe/Berlin").
    return icaltimezone_get_builtin_timezone_from_tzid(tzid);
}

const char* tzidOf(const icalproperty* property) {
    icalparameter* parameter =
        icalproperty_get_first_parameter(const_cast<icalproperty*>(property), ICAL_TZID_PARAMETER);
    return parameter != nullptr ? icalparameter_get_tzid(parameter) : nullptr;
}

// The zones that a calendar's times are read in.
struct CalendarZones {
    icaltimezone* local; // of floating times and dates
    // The zones that the calendar's VTIMEZONEs define, by TZID, each read once per read (readZones); none:
    // one that was left out.
    std::map<std::string, icaltimezone*, std::less<>> defined;

    // The calendar's zone of that TZID, else the zone database's; nothing when neither knows it.
    icaltimezone* named(const icalproperty* property) const {
        const char* tzid = tzidOf(property);
        if (tzid == nullptr)
            return nullptr;
        if (const auto found = defined.find(std::string_view(tzid)); found != defined.end())
            return found->second;
        return zoneNamed(tzid);
    }
    // Whether a time of the event is in a zone that the calendar defines and that was left out: its times
    // cannot be known.
    bool namesALeftOutZone(icalcomponent* event) const {
        for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY);
             property != nullptr; property = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
            const char* tzid = tzidOf(property);
            if (tzid == nullptr)
                continue;
            if (const auto found = defined.find(std::string_view(tzid));
                found != defined.end() && found->second == nullptr)
                return true;
        }
        return false;
    }
};

// The property's time and the zone it is read in: the zone its TZID names (its calendar's VTIMEZONE, else
// the zone database's), else (a floating time, or a TZID nobody knows) the local zone. The time's own zone
// is that too, and not the one libical made of the file's VTIMEZONE, which would be expanded again for each
// file.
std::optional<ZonedTime> zonedTime(icalproperty* property, icalcomponent* event, const CalendarZones& zones) {
    icaltimetype time = icalproperty_get_datetime_with_component(property, event);
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
        return std::nullopt;
    if (icaltime_is_utc(time))
        return ZonedTime{time, nullptr};
    icaltimezone* zone = zones.named(property);
    time.zone = zone;
    return ZonedTime{time, zone != nullptr ? zone : zones.local};
}

// The instant (seconds) of a time of the file in `zone` (of UTC without a zone), read as RFC 5545 reads it
// (instantOfClock): a time that the clock shows twice is the first of the two, or the one nearer to `near`
// where a walk of the rule knows which it reached.
double secondsOf(const icaltimetype& time, icaltimezone* zone, std::optional<double> near = std::nullopt) {
    return instantOfClock(icaltime_is_utc(time) ? nullptr : zone, clockSeconds(time), ShownTwice::first,
                          near);
}

std::optional<std::string> text(const char* value) {
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> propertyText(icalcomponent* component, icalproperty_kind kind) {
    icalproperty* property = icalcomponent_get_first_property(component, kind);
    if (property == nullptr)
        return std::nullopt;
    return text(icalproperty_get_value_as_string(property));
}

// What every occurrence of one event shares.
struct EventTemplate {
    CalendarEvent event; // start and end of the first occurrence; its details are shared by every occurrence
    ZonedTime start{};
    double duration = 0; // seconds, of an event that is not counted in days
    // An all-day event lasts whole days of the clock of `dayZone`, the one its dates are read in: each
    // occurrence ends at the midnight so many days after its start's (a day whose clock changes is 23 or 25
    // hours long). 0: it lasts `duration`.
    int days = 0;
    icaltimezone* dayZone = nullptr;

    const std::string& identifier() const { return event.details->identifier; }

    // The end of the occurrence that starts at `at` (seconds).
    double endOf(double at) const {
        return days == 0 ? at + duration : instantOfClock(dayZone, (dayOf(at) + days) * 86400);
    }
    // An occurrence that starts before this ends before `windowStart`.
    double earliestReaching(double windowStart) const {
        return days == 0 ? windowStart - duration
                         : instantOfClock(dayZone, (dayOf(windowStart) + 1 - days) * 86400);
    }
    // The day (since 1970) of `dayZone`'s clock at the instant `at`.
    double dayOf(double at) const { return std::floor((at + offsetAt(dayZone, at)) / 86400); }
};

// The whole days that an all-day event lasts, from its start's date to its end's date (or by a DURATION of
// days and weeks alone, as RFC 5545 counts them); 1 without either; 0 where it does not end on a day.
int daysOfAnAllDayEvent(icalcomponent* event, const icaltimetype& start, const CalendarZones& zones) {
    if (icalproperty* endProperty = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        const std::optional<ZonedTime> end = zonedTime(endProperty, event, zones);
        if (!end || end->time.is_date == 0)
            return 0;
        return std::max(0, static_cast<int>((clockSeconds(end->time) - clockSeconds(start)) / 86400));
    }
    if (icalproperty* durationProperty = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        const icaldurationtype duration = icalproperty_get_duration(durationProperty);
        if (icaldurationtype_is_bad_duration(duration) || duration.is_neg != 0 || duration.hours != 0 ||
            duration.minutes != 0 || duration.seconds != 0)
            return 0;
        return static_cast<int>(duration.weeks * 7 + duration.days);
    }
    return 1;
}

// The event as written, or nothing when its start cannot be read.
std::optional<EventTemplate> readEvent(icalcomponent* event, const CalendarZones& zones,
                                       const std::optional<std::string>& calendarTitle,
                                       const std::string& fallbackIdentifier) {
    icalproperty* startProperty = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (startProperty == nullptr)
        return std::nullopt;
    icaltimezone* local = zones.local;
    const std::optional<ZonedTime> start = zonedTime(startProperty, event, zones);
    if (!start)
        return std::nullopt;
    const bool allDay = start->time.is_date != 0;
    const double startSeconds = secondsOf(start->time, allDay ? local : start->zone);
    double endSeconds = startSeconds;
    if (icalproperty* endProperty = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        if (const std::optional<ZonedTime> end = zonedTime(endProperty, event, zones))
            endSeconds = secondsOf(end->time, end->time.is_date ? local : end->zone);
    } else if (icalproperty* durationProperty =
                   icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        const icaldurationtype duration = icalproperty_get_duration(durationProperty);
        if (!icaldurationtype_is_bad_duration(duration))
            endSeconds = startSeconds + icaldurationtype_as_int(duration);
    } else if (allDay) {
        endSeconds = startSeconds + 86400;
    }
    CalendarEventDetails details;
    details.identifier = propertyText(event, ICAL_UID_PROPERTY).value_or(fallbackIdentifier);
    details.title = text(icalcomponent_get_summary(event));
    details.url = propertyText(event, ICAL_URL_PROPERTY);
    details.location = text(icalcomponent_get_location(event));
    details.calendarTitle = calendarTitle;
    EventTemplate made;
    made.start = *start;
    made.duration = std::max(0.0, endSeconds - startSeconds);
    if (allDay) {
        made.days = daysOfAnAllDayEvent(event, start->time, zones);
        made.dayZone = local;
    }
    CalendarEvent& value = made.event;
    value.details = std::make_shared<const CalendarEventDetails>(std::move(details));
    value.start = Date::fromUnixSeconds(startSeconds);
    value.end = Date::fromUnixSeconds(made.endOf(startSeconds));
    value.allDay = allDay;
    value.cancelled = icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED;
    return made;
}

class Window {
public:
    Window(Date start, Date end) : start_(start.unixSeconds()), end_(end.unixSeconds()) {}
    double start() const { return start_; }
    double end() const { return end_; }
    // Whether the event's occurrence that starts at `start` overlaps the window.
    bool overlaps(const EventTemplate& event, double start) const {
        return start < end_ && (event.endOf(start) > start_ || start >= start_);
    }

private:
    double start_;
    double end_;
};

// Where an occurrence stands in the calendars' order: its event's number in the read (files in path order,
// events in the order of their file), then its start.
struct Place {
    std::size_t event;
    double start;
};

// The occurrences that one read keeps: those the query accepts, and of them only the `limit` earliest starts
// (equal starts in the calendars' order), so that a calendar full of occurrences costs no more memory than
// the caller asked for. The kept ones form a heap whose top is the latest.
class Selection {
public:
    explicit Selection(const EventQuery& query) : query_(query) {}

    void offer(const Place& place, const EventTemplate& event) {
        const bool full = kept_.size() >= query_.limit;
        if (query_.limit == 0 || (full && !earlier(place, kept_.front().place)))
            return;
        CalendarEvent occurrence = event.event;
        occurrence.start = Date::fromUnixSeconds(place.start);
        occurrence.end = Date::fromUnixSeconds(event.endOf(place.start));
        if (query_.accepts && !query_.accepts(occurrence))
            return;
        if (full) {
            std::pop_heap(kept_.begin(), kept_.end(), laterOnTop);
            kept_.pop_back();
        }
        kept_.push_back({place, std::move(occurrence)});
        std::push_heap(kept_.begin(), kept_.end(), laterOnTop);
    }

    // What was kept, in the calendars' order.
    std::vector<CalendarEvent> take() {
        std::sort(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) {
            return std::tie(a.place.event, a.place.start) < std::tie(b.place.event, b.place.start);
        });
        std::vector<CalendarEvent> events;
        events.reserve(kept_.size());
        for (Kept& kept : kept_)
            events.push_back(std::move(kept.event));
        kept_.clear();
        return events;
    }

private:
    struct Kept {
        Place place;
        CalendarEvent event;
    };
    static bool earlier(const Place& a, const Place& b) {
        return std::tie(a.start, a.event) < std::tie(b.start, b.event);
    }
    static bool laterOnTop(const Kept& a, const Kept& b) { return earlier(a.place, b.place); }

    const EventQuery& query_;
    std::vector<Kept> kept_;
};

// Seconds of the occurrence starts that `kind` properties list (RDATE, EXDATE, a changed occurrence's
// RECURRENCE-ID), each in its own zone or else in the event's.
std::vector<double> listedStarts(icalcomponent* event, icalproperty_kind kind, const EventTemplate& base,
                                 const CalendarZones& zones) {
    std::vector<double> starts;
    for (icalproperty* property = icalcomponent_get_first_property(event, kind); property != nullptr;
         property = icalcomponent_get_next_property(event, kind)) {
        icaltimetype time = icaltime_null_time();
        if (kind == ICAL_RDATE_PROPERTY) {
            const icaldatetimeperiodtype value = icalproperty_get_rdate(property);
            time = icaltime_is_null_time(value.time) ? value.period.start : value.time;
        } else {
            time = icalproperty_get_datetime_with_component(property, event);
        }
        if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
            continue;
        icaltimezone* zone = base.start.zone;
        if (icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER) != nullptr)
            zone = zones.named(property);
        starts.push_back(secondsOf(time, time.is_date ? zones.local : zone));
    }
    return starts;
}

// refused: libical would not set the rule up; stuck: a change of the clock gave a rule of hours, minutes or
// seconds no later time.
enum class Expansion { expanded, tooManySteps, overBudget, refused, stuck };

struct IteratorDeleter {
    void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
};
using Iterator = std::unique_ptr<icalrecur_iterator, IteratorDeleter>;

// The hour, minute and second that every date of a rule of a day or more takes from its start: those of which
// it lists none (BYHOUR, BYMINUTE, BYSECOND). Libical moves a start's time that the clock skips (02:30 when
// summer time begins, 23:40 where it goes from 23:30 to 00:00) to the time after, and keeps what it moved for
// every later date; they are set back.
struct StartsTime {
    bool hour = false;
    bool minute = false;
    bool second = false;

    StartsTime(const icalrecurrencetype& rule, const icaltimetype& start) {
        const bool ofDays =
            start.is_date == 0 && rule.freq >= ICAL_DAILY_RECURRENCE && rule.freq <= ICAL_YEARLY_RECURRENCE;
        hour = ofDays && rule.by_hour[0] == ICAL_RECURRENCE_ARRAY_MAX;
        minute = ofDays && rule.by_minute[0] == ICAL_RECURRENCE_ARRAY_MAX;
        second = ofDays && rule.by_second[0] == ICAL_RECURRENCE_ARRAY_MAX;
    }
    bool any() const { return hour || minute || second; }
    void setOn(icaltimetype& date, const icaltimetype& start) const {
        if (hour)
            date.hour = start.hour;
        if (minute)
            date.minute = start.minute;
        if (second)
            date.second = start.second;
    }
};

// The first day of week 1 of `year` for weeks that begin on `weekStart` (libical's weekday numbers): the week
// that holds 4 January, and so four days or more of the year.
long firstDayOfWeekOne(int year, int weekStart) {
    const long fourth = daysSince1970(year, 1, 4);
    const long weekday = (fourth + 4) % 7 + 1; // 1 January 1970 was a Thursday
    return fourth - (weekday - weekStart + 7) % 7;
}

// The year whose weeks (beginning on `weekStart`) hold the day `day` (since 1970) of the year `year`: that
// year, the one before or the one after.
int yearOfWeeks(int weekStart, int year, long day) {
    if (day < firstDayOfWeekOne(year, weekStart))
        return year - 1;
    if (day >= firstDayOfWeekOne(year + 1, weekStart))
        return year + 1;
    return year;
}

// Whether the rule's dates are checked against its weeks (RuleOfWeeks).
bool ofWeeks(const icalrecurrencetype& rule) {
    return rule.freq == ICAL_YEARLY_RECURRENCE && rule.by_week_no[0] != ICAL_RECURRENCE_ARRAY_MAX &&
           gregorian(rule);
}

// Whether the rule's dates are picked here (RuleOfWeeks) among those of libical's walk of a rule without its
// weeks (asLibicalWalksIt): a yearly rule of weeks whose weekdays have no positions (which RFC 5545 does not
// allow with weeks), whatever else it lists.
bool pickedHere(const icalrecurrencetype& rule) {
    if (!ofWeeks(rule))
        return false;
    for (std::size_t i = 0; i < listSize(rule.by_day); ++i)
        if (icalrecurrencetype_day_position(rule.by_day[i]) != 0)
            return false;
    return true;
}

// The weeks of a year of weeks: the day (since 1970) its week 1 begins on, and how many it has.
struct YearOfWeeks {
    long first;
    long weeks;
    bool named(const icalrecurrencetype& rule, long week) const {
        const std::size_t listed = listSize(rule.by_week_no);
        return std::any_of(rule.by_week_no, rule.by_week_no + listed, [&](short value) {
            return value > 0 ? value == week : weeks + 1 + value == week;
        });
    }
};

YearOfWeeks weeksOf(int year, int weekStart) {
    const long first = firstDayOfWeekOne(year, weekStart);
    return {first, (firstDayOfWeekOne(year + 1, weekStart) - first) / 7};
}

// Whether the day `day` (since 1970) is on the rule's weekdays, in its months and on its days of the month
// and of the year (counted from either end of the month or year that holds it), each where the rule lists
// any.
bool onTheRulesDays(const icalrecurrencetype& rule, long day) {
    using namespace std::chrono;
    const year_month_day date{sys_days{days{day}}};
    const int year = static_cast<int>(date.year());
    const auto month = static_cast<int>(static_cast<unsigned>(date.month()));
    const auto monthDay = static_cast<int>(static_cast<unsigned>(date.day()));
    const auto listsOrHolds = [](const auto& list, auto holds) {
        return listSize(list) == 0 || std::any_of(list, list + listSize(list), holds);
    };
    // Libical's weekday (1 Sunday to 7 Saturday): 1 January 1970 was a Thursday.
    const int weekday = static_cast<int>(((day + 4) % 7 + 7) % 7) + 1;
    if (!listsOrHolds(rule.by_day,
                      [weekday](short named) {
                          return static_cast<int>(icalrecurrencetype_day_day_of_week(named)) == weekday;
                      }) ||
        !listsOrHolds(rule.by_month, [month](short named) {
            return icalrecurrencetype_month_month(named) == month && !icalrecurrencetype_month_is_leap(named);
        }))
        return false;
    const auto monthLength =
        static_cast<int>(static_cast<unsigned>((date.year() / date.month() / last).day()));
    const long yearDay = day - daysSince1970(year, 1, 1) + 1;
    const long yearLength = daysSince1970(year + 1, 1, 1) - daysSince1970(year, 1, 1);
    return listsOrHolds(rule.by_month_day,
                        [&](short named) {
                            return named > 0 ? named == monthDay : monthLength + 1 + named == monthDay;
                        }) &&
           listsOrHolds(rule.by_year_day, [&](short named) {
               return named > 0 ? named == yearDay : yearLength + 1 + named == yearDay;
           });
}

// The dates of a yearly rule of weeks (pickedHere), as RFC 5545 defines them: the days of its weeks, counted
// from either end of the year whose weeks (beginning on its WKST) hold them, in the years of weeks that its
// INTERVAL reaches from the start's, on its weekdays and in its months and days of the month and of the year,
// each at the times of day that its lists (else its start) give; and where it lists BYSETPOS, those that its
// positions pick among all of these of each year of weeks, in order, before the start too (the set of a
// yearly rule is its year's; of weeks, the year that its weeks count).
class RuleOfWeeks {
public:
    RuleOfWeeks(const icalrecurrencetype& rule, const icaltimetype& start)
        : rule_(rule), weekStart_(rule.week_start == ICAL_NO_WEEKDAY ? ICAL_MONDAY_WEEKDAY : rule.week_start),
          startYear_(yearOfWeeks(weekStart_, start.year, daysSince1970(start.year, start.month, start.day))),
          dates_(start.is_date != 0) {
        // The times of each day, ascending, once each: a date's none.
        std::set<int> times{0};
        if (!dates_) {
            const auto valuesOr = [](const auto& list, int own) {
                std::vector<int> values(list, list + listSize(list));
                return values.empty() ? std::vector<int>{own} : values;
            };
            times.clear();
            for (int hour : valuesOr(rule.by_hour, start.hour))
                for (int minute : valuesOr(rule.by_minute, start.minute))
                    for (int second : valuesOr(rule.by_second, start.second))
                        times.insert(hour * 3600 + minute * 60 + second);
        }
        times_.assign(times.begin(), times.end());
    }

    // Adds to `dates` the rule's dates on the day of `date` (of libical's walk of the rule without its
    // weeks): that date where the day is one of the rule's, and where the rule lists BYSETPOS, the times that
    // its positions pick on that day instead, as the clock shows them (libical gives a time that the clock
    // skips as the time after, which is read the same).
    void addItsDates(const icaltimetype& date, std::vector<icaltimetype>& dates) {
        const long day = daysSince1970(date.year, date.month, date.day);
        const int year = yearOfWeeks(weekStart_, date.year, day);
        if ((year - startYear_) % std::max<short>(rule_.interval, 1) != 0)
            return;
        const YearOfWeeks weeks = weeksOf(year, weekStart_);
        if (!weeks.named(rule_, (day - weeks.first) / 7 + 1) || !onTheRulesDays(rule_, day))
            return;
        if (listSize(rule_.by_set_pos) == 0) {
            dates.push_back(date);
            return;
        }
        const std::set<long>& picked = pickedIn(year);
        for (auto at = picked.lower_bound(day * 86400); at != picked.end() && *at < (day + 1) * 86400; ++at) {
            icaltimetype time = date;
            if (!dates_) {
                const long second = *at - day * 86400;
                time.hour = static_cast<int>(second / 3600);
                time.minute = static_cast<int>(second / 60 % 60);
                time.second = static_cast<int>(second % 60);
            }
            dates.push_back(time);
        }
    }

    // Whether no year of weeks holds a date of the rule: none of the 28 years of weeks from 2001 on, which
    // hold every kind there is (each weekday that a year of weeks can begin on, with each length of it and of
    // the years around it, whose days of the year it may hold). `steps` is increased by what that took.
    bool namesNoDate(double& steps) {
        for (int year = 2001; year < 2029; ++year) {
            steps += stepsToPickAYearOfWeeks(rule_);
            if (!instantsOf(year).empty())
                return false;
        }
        return true;
    }

private:
    // The rule's instants (seconds since 1970 of its clock) in the year of weeks `year`, in order, those that
    // BYSETPOS picks where it lists any.
    std::vector<long> instantsOf(int year) const {
        const YearOfWeeks weeks = weeksOf(year, weekStart_);
        std::vector<long> days;
        for (long week = 1; week <= weeks.weeks; ++week)
            if (weeks.named(rule_, week))
                for (long day = weeks.first + (week - 1) * 7; day < weeks.first + week * 7; ++day)
                    if (onTheRulesDays(rule_, day))
                        days.push_back(day);
        const auto instant = [&](std::size_t index) {
            return days[index / times_.size()] * 86400 + times_[index % times_.size()];
        };
        const long size = static_cast<long>(days.size() * times_.size());
        std::vector<long> instants;
        if (listSize(rule_.by_set_pos) == 0) {
            for (long index = 0; index < size; ++index)
                instants.push_back(instant(static_cast<std::size_t>(index)));
            return instants;
        }
        for (std::size_t i = 0; i < listSize(rule_.by_set_pos); ++i) {
            const short position = rule_.by_set_pos[i];
            const long index = position > 0 ? position - 1 : size + position;
            if (position != 0 && index >= 0 && index < size)
                instants.push_back(instant(static_cast<std::size_t>(index)));
        }
        std::sort(instants.begin(), instants.end());
        instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
        return instants;
    }

    const std::set<long>& pickedIn(int year) {
        auto found = picked_.find(year);
        if (found == picked_.end()) {
            const std::vector<long> instants = instantsOf(year);
            found = picked_.emplace(year, std::set<long>(instants.begin(), instants.end())).first;
        }
        return found->second;
    }

    const icalrecurrencetype& rule_;
    int weekStart_;
    int startYear_; // whose weeks hold the start
    bool dates_;    // of a rule whose start is a date
    std::vector<int> times_;
    std::map<int, std::set<long>> picked_; // by year of weeks
};

// Whether a rule of weeks whose dates are picked here names no date that exists (RuleOfWeeks::namesNoDate),
// kept in `known` for later rules of the same lists; `steps` is increased by what finding it took.
bool namesNoDateOfItsWeeks(const icalrecurrencetype& rule, const icaltimetype& start, KnownPeriods& known,
                           double& steps) {
    icalrecurrencetype probe = rule;
    probe.count = 0;
    probe.until = icaltime_null_time();
    probe.interval = 1;
    char* written = icalrecurrencetype_as_string_r(&probe);
    // How many times a day has counts among the positions, and a date has one.
    std::string lists =
        std::string("weeks ") + (written != nullptr ? written : "") + (start.is_date != 0 ? " of dates" : "");
    icalmemory_free_buffer(written);
    if (const auto found = known.find(lists); found != known.end())
        return found->second;
    const bool none = RuleOfWeeks(rule, start).namesNoDate(steps);
    known.emplace(std::move(lists), none);
    return none;
}

// Adds to `dates` the dates of a yearly rule of weeks on the day of a date that libical gives for it
// (RuleOfWeeks). Where they are not picked here (weekdays with positions, which RFC 5545 does not allow with
// weeks) libical's own walk of the rule is taken, in one of its weeks, of a year of weeks that the INTERVAL
// reaches from the start's. Libical gives some that are not: a Tuesday before a start on the Monday of the
// 53rd week of 2015, the Monday of week 1 of 2026 as week 53 of 2025.
void addTheRulesDates(const icalrecurrencetype& rule, const icaltimetype& start, const icaltimetype& date,
                      RuleOfWeeks& weeks, std::vector<icaltimetype>& dates) {
    if (pickedHere(rule)) {
        weeks.addItsDates(date, dates);
        return;
    }
    const int weekStart = rule.week_start == ICAL_NO_WEEKDAY ? ICAL_MONDAY_WEEKDAY : rule.week_start;
    const long day = daysSince1970(date.year, date.month, date.day);
    const int year = yearOfWeeks(weekStart, date.year, day);
    const int startYear =
        yearOfWeeks(weekStart, start.year, daysSince1970(start.year, start.month, start.day));
    if ((year - startYear) % std::max<short>(rule.interval, 1) != 0)
        return;
    if (const YearOfWeeks ofIt = weeksOf(year, weekStart); ofIt.named(rule, (day - ofIt.first) / 7 + 1))
        dates.push_back(date);
}

// The rule as libical is asked to walk it. A yearly rule of weeks whose dates are picked here (pickedHere) is
// walked without its weeks, its positions and its INTERVAL, on one of its lists that libical walks right: its
// days of the year where it lists any, else its days of the month (in its months, else in every month, not
// only the start's), else its weekdays (in its months, else in the whole year); the rest is picked here
// (RuleOfWeeks). Libical's own weeks lose days of a year's last week (Thursday 30 December 2021 of week
// 52 where weeks begin on Friday) and of January (Friday 8 January 2021 of week 1 in January), give days of
// another week for the last one (BYWEEKNO=-1) where weeks begin on another day than Monday, count BYSETPOS
// among days of other weeks, and refuse weeks with days of the month or of the year.
icalrecurrencetype asLibicalWalksIt(icalrecurrencetype rule) {
    if (!pickedHere(rule))
        return rule;
    rule.by_week_no[0] = ICAL_RECURRENCE_ARRAY_MAX;
    rule.by_set_pos[0] = ICAL_RECURRENCE_ARRAY_MAX;
    rule.interval = 1;
    if (listSize(rule.by_year_day) != 0) {
        rule.by_month[0] = ICAL_RECURRENCE_ARRAY_MAX;
        rule.by_month_day[0] = ICAL_RECURRENCE_ARRAY_MAX;
        rule.by_day[0] = ICAL_RECURRENCE_ARRAY_MAX;
    } else if (listSize(rule.by_month_day) != 0) {
        rule.by_day[0] = ICAL_RECURRENCE_ARRAY_MAX;
        if (listSize(rule.by_month) == 0) {
            for (short month = 1; month <= 12; ++month)
                rule.by_month[month - 1] = month;
            rule.by_month[12] = ICAL_RECURRENCE_ARRAY_MAX;
        }
    }
    return rule;
}

// Where the walk of a rule without COUNT begins instead of its start, for occurrences from `earliest` on. A
// rule of hours, minutes or seconds is walked anew from a time that its own walk from the start reaches
// (libical's icalrecur_iterator_set_start would count its steps from midnight instead); longer rules are
// moved there, which keeps what the start sets (the day of a monthly rule).
struct Skip {
    icaltimetype from;
    double seconds;
};

// The time of the calendar's clock at the instant `millis`.
icaltimetype icuClock(UCalendar* calendar, double millis) {
    UErrorCode status = U_ZERO_ERROR;
    ucal_setMillis(calendar, millis, &status);
    icaltimetype time = icaltime_null_time();
    time.year = ucal_get(calendar, UCAL_YEAR, &status);
    time.month = ucal_get(calendar, UCAL_MONTH, &status) + 1;
    time.day = ucal_get(calendar, UCAL_DATE, &status);
    time.hour = ucal_get(calendar, UCAL_HOUR_OF_DAY, &status);
    time.minute = ucal_get(calendar, UCAL_MINUTE, &status);
    time.second = ucal_get(calendar, UCAL_SECOND, &status);
    return time;
}

// Whether a rule of hours, minutes or seconds is limited by a list of its own unit or a larger one of these
// (BYHOUR on an hourly rule).
bool limitedWithinTheDay(const icalrecurrencetype& rule) {
    const auto named = [](const short* list) { return list[0] != ICAL_RECURRENCE_ARRAY_MAX; };
    switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
        return named(rule.by_second) || named(rule.by_minute) || named(rule.by_hour);
    case ICAL_MINUTELY_RECURRENCE:
        return named(rule.by_minute) || named(rule.by_hour);
    case ICAL_HOURLY_RECURRENCE:
        return named(rule.by_hour);
    default:
        return false;
    }
}

// A time that the walk of a rule of hours, minutes or seconds from its start reaches (ClockWalk), a step of
// the rule or more before `earliest` (seconds of that clock). Such a rule is stepped on the clock of `zone`,
// its start's (none, a clock without offset, for a floating time): the walk reads the time it reached on that
// clock, adds the rule's interval in elapsed time, and keeps the clock time that gives. Its steps are so many
// elapsed intervals apart, through both passes of the times that the clock shows twice when it is put back.
// The zone's changes are looked up in `changes`, so that the skip costs the same however long ago the rule
// started.
std::optional<Skip> skipOfTimes(const icalrecurrencetype& rule, const icaltimetype& start, icaltimezone* zone,
                                double earliest, OffsetChanges& changes) {
    const double unit = rule.freq == ICAL_HOURLY_RECURRENCE     ? 3600000
                        : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60000
                                                                : 1000;
    const double step = unit * std::max<short>(rule.interval, 1);
    // Where a step leaves the hours (or minutes) of a larger unit's list, libical moves on to the next of
    // them at the step's place in its own unit: a walk anew keeps the start's place only where the steps
    // divide that unit (every 90 minutes within BYHOUR does not).
    const auto named = [](const short* list) { return list[0] != ICAL_RECURRENCE_ARRAY_MAX; };
    const double listedUnit = rule.freq == ICAL_HOURLY_RECURRENCE                              ? 0
                              : named(rule.by_hour)                                            ? 3600000
                              : rule.freq == ICAL_SECONDLY_RECURRENCE && named(rule.by_minute) ? 60000
                                                                                               : 0;
    if (listedUnit != 0 && std::fmod(listedUnit, step) != 0)
        return std::nullopt;
    const IcuCalendar calendar = zoneCalendar(zone, "@calendar=gregorian");
    const std::optional<ClockWalk> walk = ClockWalk::start(rule, start, zone, true);
    if (!calendar || !walk)
        return std::nullopt;
    // Libical walks a period from the first time of day of such a list (BYHOUR on an hourly rule) when it is
    // walked anew: a day before, that day's are found as a walk from the start finds them.
    const double target = earliest * 1000 - step - (limitedWithinTheDay(rule) ? 86400000 : 0);
    // Where libical's walk stands before its first step (a start on a time that the clock skips moved on).
    double reached = walk->standsAt() * 1000;
    if (reached >= target)
        return std::nullopt;
    // The walk steps in elapsed time across every change of the clock, but for one by part of an hour (Lord
    // Howe Island), across which such a rule is walked from the start.
    for (double after = reached / 1000;;) {
        const std::optional<OffsetChange> next = changes.next(zone, after, target / 1000 + 1);
        if (!next)
            break;
        if (std::fmod(next->before - next->after, 3600) != 0)
            return std::nullopt;
        after = next->at;
    }
    const double walkedFrom = reached;
    reached += std::max(0.0, std::floor((target - reached) / step)) * step;
    // The walk anew is not begun at the first of two instants at which the clock shows its time, which it
    // would read as the second: it begins a step before the clock shows the time twice.
    if (const auto [first, second] = instantsOfClock(zone, reached / 1000 + offsetAt(zone, reached / 1000));
        first * 1000 == reached && first != second) {
        const std::optional<OffsetChange> change = changes.next(zone, reached / 1000, reached / 1000 + 86400);
        if (!change)
            return std::nullopt;
        const double twiceFrom = (change->at - (change->before - change->after)) * 1000;
        reached -= std::floor((reached - twiceFrom) / step + 1) * step;
        if (reached < walkedFrom)
            return std::nullopt;
    }
    icaltimetype from = icuClock(calendar.get(), reached);
    from.zone = start.zone;
    return Skip{from, reached / 1000};
}

// A step of the rule's frequency before `earliest`: for a rule of days or longer the beginning of the period
// before the one that holds it, at the start's time of day, so that the dates of the last week of a year that
// fall in the next one, which libical finds with the year before, are found too. Libical moves a skip into
// the middle of a year of weeks on a wrong weekday, and a time of day that the clock skips on the day it is
// moved to (02:00 when summer time begins) to the hour after. A rule of hours, minutes or seconds is skipped
// as skipOfTimes says.
std::optional<Skip> skipFor(const icalrecurrencetype& rule, const icaltimetype& start, icaltimezone* zone,
                            double firstStart, double earliest, OffsetChanges& changes) {
    if (rule.freq < ICAL_DAILY_RECURRENCE)
        return skipOfTimes(rule, start, zone, earliest, changes);
    const icaltimetype at = icaltime_from_timet_with_zone(static_cast<time_t>(std::floor(earliest)), 0, zone);
    icaltimetype from = start;
    from.year = at.year;
    from.month = at.month;
    from.day = at.day;
    switch (rule.freq) {
    case ICAL_DAILY_RECURRENCE:
        icaltime_adjust(&from, -1, 0, 0, 0);
        break;
    case ICAL_WEEKLY_RECURRENCE:
        icaltime_adjust(&from, -7, 0, 0, 0);
        break;
    case ICAL_MONTHLY_RECURRENCE:
        from.day = 1;
        from.month = at.month == 1 ? 12 : at.month - 1;
        from.year = at.month == 1 ? at.year - 1 : at.year;
        break;
    case ICAL_YEARLY_RECURRENCE:
        from.day = 1;
        from.month = 1;
        from.year = at.year - 1;
        break;
    default:
        return std::nullopt;
    }
    const double seconds = secondsOf(from, zone);
    if (seconds <= firstStart)
        return std::nullopt;
    return Skip{from, seconds};
}

// Names the start's weekday in a yearly rule of weeks (BYWEEKNO) that names no day (BYDAY, BYMONTHDAY,
// BYYEARDAY), whose dates are on that weekday: libical places such a rule's dates by the start's day of the
// year instead, outside the weeks, and past the days it keeps for a year when the start is late in it, where
// it reads (and crashes) or stops. One that names days of the month or of the year has those days of its
// weeks, whatever their weekday.
void nameTheWeekdayOfWeeks(icalrecurrencetype& rule, const icaltimetype& start) {
    if (rule.freq == ICAL_YEARLY_RECURRENCE && listSize(rule.by_week_no) != 0 &&
        listSize(rule.by_day) + listSize(rule.by_month_day) + listSize(rule.by_year_day) == 0)
        rule.by_day[0] = static_cast<short>(icaltime_day_of_week(start));
}

// The event's rule as it is walked: its lists of times in ascending order, a yearly rule of weeks on the
// start's weekday.
icalrecurrencetype walkedRule(icalproperty* property, const icaltimetype& start) {
    icalrecurrencetype rule = icalproperty_get_rrule(property);
    nameTheWeekdayOfWeeks(rule, start);
    sortTimesOfDay(rule);
    return rule;
}

// How a repeating rule is walked: from its start, or (without a count) from just before the window, up to the
// window's end or the rule's own end (its UNTIL, or where its COUNT dates end at the latest), whichever comes
// first. The rule's end is moved to the window's end when that comes first: libical then stops looking for a
// next occurrence there.
struct RuleWalk {
    icalproperty* property; // its RRULE, read again when it is walked (walkedRule): a rule takes kilobytes
    icalrecurrencetype_frequency frequency;
    icaltimetype until; // the walk ends there
    icaltimezone* zone; // its times are read in
    // The zone whose clock it is stepped on, in whose seconds the walk's are counted: its times' zone, but
    // for a rule of hours, minutes or seconds from a floating time or a date a clock without offset, as
    // libical steps it; each of its times is then read in `zone`.
    icaltimezone* clock;
    double firstStart;
    double earliest; // an occurrence that starts before this ends before the window
    double to;       // no occurrence starts later
    std::optional<Skip> skip;
    double stepCost;
    int count;            // its COUNT; 0: none
    bool endOfCountKnown; // where its COUNT dates end at the latest, known before it is walked
    // The steps that libical takes (stepsToWalk) from where the walk begins, from the rule's start (where it
    // cannot be moved to the skip), and (for a rule of hours, minutes or seconds) from the first of its
    // hours or minutes before where it begins.
    double stepsFromSkip;
    double stepsFromStart;
    double stepsWithLead;

    double from() const { return skip ? skip->seconds : firstStart; }
    bool endsBeforeTheWindow() const { return to < earliest; }
    // A rule of hours, minutes or seconds is walked here (ClockWalk), which counts its steps as it takes
    // them: it is given what it is expected to take, no more than an event may, and ends where its COUNT
    // does.
    bool walkedByTheClock() const { return frequency < ICAL_DAILY_RECURRENCE; }
    double allowance(const ReadLimits& limits) const {
        return std::min(stepsWithLead, static_cast<double>(limits.maximumStepsPerEvent));
    }
    // Whether it would take more steps than an event may, known before it is walked. A rule of hours, minutes
    // or seconds ends at its COUNT wherever that is: one whose COUNT may end it within the steps an event may
    // take (each of its dates but the first two is a step at least), or whose COUNT's end is not known, is
    // walked to see, and the walk is given no more steps than an event may take.
    bool tooCostly(const ReadLimits& limits) const {
        const double most = static_cast<double>(limits.maximumStepsPerEvent);
        if (stepsFromSkip <= most)
            return false;
        if (!walkedByTheClock())
            return true;
        return count == 0 || (endOfCountKnown && count - 2 > most);
    }
    // What walking it is expected to spend of the read's budget, setting it up included.
    double cost(const ReadLimits& limits) const { return allowance(limits) * stepCost + kSetUpSteps; }
};

RuleWalk planWalk(icalrecurrencetype rule, icalproperty* property, const EventTemplate& event,
                  const Window& window, icaltimezone* local, OffsetChanges& changes) {
    RuleWalk walk{};
    walk.property = property;
    walk.frequency = rule.freq;
    walk.zone = event.start.time.is_date ? local : event.start.zone;
    const bool onAPlainClock =
        walk.walkedByTheClock() && event.start.time.zone == nullptr && !icaltime_is_utc(event.start.time);
    walk.clock = onAPlainClock ? nullptr : walk.zone;
    // An instant on that clock: the earliest or latest time that the zone's clock may show at it.
    const auto onTheClock = [&](double instant, Bound bound) {
        return onAPlainClock ? clockAt(walk.zone, instant, bound) : instant;
    };
    icaltimetype end = icaltime_from_timet_with_zone(
        static_cast<time_t>(std::ceil(onTheClock(window.end(), Bound::latest))), 0, walk.clock);
    end.zone = event.start.time.zone;
    // A walk of times of a zone ends at the window's end as an instant: the clock shows some times twice.
    if (walk.walkedByTheClock() && walk.clock != nullptr && event.start.time.is_date == 0)
        end = icaltime_from_timet_with_zone(static_cast<time_t>(std::ceil(window.end())), 0,
                                            icaltimezone_get_utc_timezone());
    walk.to = onTheClock(window.end(), Bound::latest);
    if (icaltime_is_null_time(rule.until) || icaltime_compare(end, rule.until) < 0) {
        rule.until = end;
    } else if (event.start.time.zone == nullptr && !icaltime_is_utc(event.start.time)) {
        // Libical compares a time without a zone (floating, or a date) with the UNTIL by their clocks, in
        // whatever zone the UNTIL is written (exporters write one in UTC): the walk ends there on its clock,
        // read in the local zone where it is not stepped on a clock without offset, a day later at most.
        const double untilClock = clockSeconds(rule.until) + (rule.until.is_date != 0 ? 86400 : 0);
        walk.to =
            std::min(walk.to, onAPlainClock ? untilClock : instantOfClock(walk.zone, untilClock) + 86400);
    } else {
        // A date, or a time without a zone of its own, may be read by libical in another zone: a day's
        // margin.
        const double margin = icaltime_is_utc(rule.until) ? 0 : 86400;
        walk.to = std::min(walk.to, secondsOf(rule.until, walk.zone) + margin);
    }
    walk.until = rule.until;
    walk.firstStart = secondsOf(event.start.time, walk.clock);
    // Libical stops after a rule's COUNT dates: one that ended long ago need not be walked at all.
    const std::optional<double> last = lastStartAtMost(rule, event.start.time, walk.firstStart);
    if (last)
        walk.to = std::min(walk.to, *last);
    walk.count = rule.count;
    walk.endOfCountKnown = rule.count == 0 || last;
    walk.earliest = onTheClock(event.earliestReaching(window.start()), Bound::earliest);
    // Skips the occurrences long before the window; a rule with a count must be walked from its start, and so
    // must one in another calendar scale that steps by more than one period, whose steps libical counts
    // from where it skips to.
    if (rule.count == 0 && (gregorian(rule) || rule.interval <= 1))
        walk.skip = skipFor(rule, event.start.time, walk.clock, walk.firstStart, walk.earliest, changes);
    walk.stepCost = scaleStepCost(rule) * (icaltime_is_utc(event.start.time) ? 1 : kLocalTimeStepCost);
    const icalrecurrencetype walked = asLibicalWalksIt(rule);
    // Of a rule of weeks whose dates are picked here, the picking of its positions too.
    const auto steps = [&](double from) {
        return stepsToWalk(walked, from, walk.to) +
               (pickedHere(rule) ? stepsToPickAmongWeeks(rule, from, walk.to) : 0);
    };
    walk.stepsFromSkip = steps(walk.from());
    walk.stepsFromStart = steps(walk.firstStart);
    // Libical begins a walk of minutes or seconds at the first of its hours (or of its minutes, of one of
    // seconds), which may be up to a day before where it begins.
    const bool listsLarger =
        rule.by_hour[0] != ICAL_RECURRENCE_ARRAY_MAX ||
        (rule.freq == ICAL_SECONDLY_RECURRENCE && rule.by_minute[0] != ICAL_RECURRENCE_ARRAY_MAX);
    walk.stepsWithLead = rule.freq < ICAL_HOURLY_RECURRENCE && listsLarger
                             ? stepsToWalk(walked, walk.from() - 86400, walk.to)
                             : walk.stepsFromSkip;
    return walk;
}

// The starts of the occurrences of a rule of hours, minutes or seconds in the window, walked as libical walks
// it (ClockWalk) with the steps it was given; a walk that needs more gives none.
Expansion walkTheClock(const icalrecurrencetype& rule, const RuleWalk& walk, const EventTemplate& event,
                       const Window& window, icaltimezone* local, const ReadLimits& limits,
                       std::vector<double>& starts) {
    std::optional<ClockWalk> clock =
        ClockWalk::start(rule, walk.skip ? walk.skip->from : event.start.time, walk.clock, !walk.skip);
    if (!clock)
        return Expansion::refused;
    double steps = walk.allowance(limits);
    const std::size_t before = starts.size();
    const auto failed = [&](Expansion why) {
        starts.resize(before);
        return why;
    };
    for (std::size_t taken = 0; taken < limits.maximumOccurrencesPerEvent; ++taken) {
        ClockWalk::Occurrence found;
        switch (clock->next(steps, found)) {
        case ClockWalk::Next::occurrence:
            break;
        case ClockWalk::Next::ended:
            return Expansion::expanded;
        case ClockWalk::Next::outOfSteps:
            return failed(Expansion::tooManySteps);
        case ClockWalk::Next::stuck:
            return failed(Expansion::stuck);
        }
        const bool ownClock = walk.clock == walk.zone;
        const double start = found.clock.is_date != 0 ? secondsOf(found.clock, local)
                             : ownClock               ? secondsOf(found.clock, walk.zone, found.instant)
                                                      : secondsOf(found.clock, walk.zone);
        // Its lists are walked in ascending order, and so are its dates on the clock it steps; read in
        // another zone, they end where the walk's end (the window's, on its clock) says.
        if (start < window.end())
            starts.push_back(start);
        else if (ownClock)
            return Expansion::expanded;
    }
    return Expansion::expanded;
}

// The starts of the occurrences of a repeating rule that may overlap the window, in the event's zone so that
// a weekly meeting keeps its local time across daylight-saving changes. A rule that would take more steps
// than an event may, or spend more than is left of the read's `budget`, is refused before it is walked; a
// walk takes what it may spend from the budget. A rule that ends before the window never comes here
// (planRepeating).
Expansion expandRule(const RuleWalk& walk, const EventTemplate& event, const Window& window,
                     icaltimezone* local, const ReadLimits& limits, double& budget,
                     std::vector<double>& starts) {
    icalrecurrencetype rule = walkedRule(walk.property, event.start.time);
    rule.until = walk.until;
    if (walk.walkedByTheClock()) {
        if (walk.tooCostly(limits))
            return Expansion::tooManySteps;
        if (walk.cost(limits) > budget)
            return Expansion::overBudget;
        budget -= walk.cost(limits);
        return walkTheClock(rule, walk, event, window, local, limits, starts);
    }
    const auto refusal = [&](double steps) -> std::optional<Expansion> {
        if (steps > static_cast<double>(limits.maximumStepsPerEvent))
            return Expansion::tooManySteps;
        if (steps * walk.stepCost + kSetUpSteps > budget)
            return Expansion::overBudget;
        return std::nullopt;
    };
    if (const std::optional<Expansion> refused = refusal(walk.stepsFromSkip))
        return *refused;
    double priced = walk.stepsFromSkip; // the steps the walk was priced at
    // The dates that libical gives for a rule of weeks that are not the rule's (addTheRulesDates) are
    // dropped, and its COUNT counts the others: libical counts them all. Libical's own walk of weeks also
    // gives one of the rule's dates out of order, before an earlier one (30 December 2020 before the 28th, in
    // week 53), and stops at the first date past the UNTIL: it is given a week more and no COUNT, and its
    // dates are put in order, once each, before the COUNT, the UNTIL and the window end them here.
    const bool weeks = ofWeeks(rule);
    // Libical compares the time it moved past a change of the clock and kept (StartsTime) with the UNTIL: it
    // is given a day more, and the walk ends at the UNTIL here.
    const StartsTime startsTime(rule, event.start.time);
    icalrecurrencetype walked = asLibicalWalksIt(rule);
    if (weeks) {
        walked.count = 0;
        icaltime_adjust(&walked.until, 7, 0, 0, 0);
    } else if (startsTime.any()) {
        icaltime_adjust(&walked.until, 1, 0, 0, 0);
    }
    Iterator iterator(icalrecur_iterator_new(walked, event.start.time));
    if (!iterator)
        return Expansion::refused;
    if (walk.skip && icalrecur_iterator_set_start(iterator.get(), walk.skip->from) == 0) {
        iterator.reset();
        if (const std::optional<Expansion> refused = refusal(walk.stepsFromStart))
            return *refused;
        priced = walk.stepsFromStart;
        iterator.reset(icalrecur_iterator_new(walked, event.start.time));
        if (!iterator)
            return Expansion::refused;
    }
    budget -= priced * walk.stepCost + kSetUpSteps;
    // Whether the date is before the UNTIL and the window's end, where it is kept. Libical compares a date
    // with the start by their clocks, after it moved a time that the clock skips to the hour after: a date of
    // a zone before the start (02:33 where the clock skips from 02:00 to 03:00, from 02:41) is none. A
    // floating one is the clock's time wherever it is read.
    const auto kept = [&](icaltimetype date) {
        startsTime.setOn(date, event.start.time);
        const double start = secondsOf(date, date.is_date ? local : walk.zone);
        // An UNTIL in UTC is an instant, with which libical compares a time of a zone that the clock skips or
        // shows twice as if it were read with the offset after the change. A floating time it compares by the
        // clocks.
        const bool pastUntil = icaltime_is_utc(rule.until) && date.zone != nullptr
                                   ? start > secondsOf(rule.until, nullptr)
                                   : icaltime_compare(date, rule.until) > 0;
        if (start >= window.end() || pastUntil)
            return false;
        if (date.zone == nullptr || start >= walk.firstStart)
            starts.push_back(start);
        return true;
    };
    // Libical gives no more dates than the steps it was priced at: one that would is not trusted.
    const double mostDates = priced + 1;
    const std::size_t before = starts.size();
    std::vector<icaltimetype> ofItsWeeks;
    RuleOfWeeks itsWeeks(rule, event.start.time);
    for (std::size_t step = 0; step < limits.maximumOccurrencesPerEvent; ++step) {
        const icaltimetype next = icalrecur_iterator_next(iterator.get());
        if (icaltime_is_null_time(next))
            break;
        if (static_cast<double>(step) > mostDates) {
            starts.resize(before);
            return Expansion::tooManySteps;
        }
        if (weeks) {
            addTheRulesDates(rule, event.start.time, next, itsWeeks, ofItsWeeks);
        } else if (!kept(next)) {
            break;
        }
    }
    const auto earlier = [](const icaltimetype& a, const icaltimetype& b) {
        return icaltime_compare(a, b) < 0;
    };
    std::sort(ofItsWeeks.begin(), ofItsWeeks.end(), earlier);
    ofItsWeeks.erase(
        std::unique(ofItsWeeks.begin(), ofItsWeeks.end(),
                    [](const icaltimetype& a, const icaltimetype& b) { return icaltime_compare(a, b) == 0; }),
        ofItsWeeks.end());
    for (std::size_t counted = 0; counted < ofItsWeeks.size(); ++counted)
        if ((rule.count > 0 && counted == static_cast<std::size_t>(rule.count)) || !kept(ofItsWeeks[counted]))
            break;
    return Expansion::expanded;
}

struct ReadContext {
    const Window& window;
    icaltimezone* local;
    const ReadLimits& limits;
    std::stop_token stop;
    bool logs = true; // false while a file is parsed a second time: its problems were logged the first time

    void log(const std::string& message) const {
        if (logs)
            logProblem(message);
    }
};

// A rule that is to be walked for the window, and what walking it costs.
struct PlannedWalk {
    double cost;
    std::size_t event; // the number of its event in the read
};

struct ZoneFreer {
    void operator()(icaltimezone* zone) const { icaltimezone_free(zone, 1); }
};

// A zone that files of the read define: made of the first definition, libical's own zone where that defines
// the same, or none (left out) where expanding it no longer fitted the read's budget of zones.
struct SharedZone {
    std::unique_ptr<icaltimezone, ZoneFreer> made;
    icaltimezone* zone = nullptr;
};

// What one read keeps and may still spend, across its files.
struct ReadState {
    ReadState(const EventQuery& query, const ReadLimits& limits)
        : selection(query), budget(static_cast<double>(limits.maximumStepsPerRead)),
          zoneBudget(static_cast<double>(limits.maximumZoneStepsPerRead)) {}

    // Gives the budget to the rules of the whole read cheapest first (equal costs in the calendars' order):
    // the files that sort first would otherwise spend it on their costly rules before the cheap rules of the
    // others were known.
    void admitCheapestFirst() {
        std::sort(planned.begin(), planned.end(), [](const PlannedWalk& a, const PlannedWalk& b) {
            return std::tie(a.cost, a.event) < std::tie(b.cost, b.event);
        });
        double left = budget;
        for (const PlannedWalk& walk : planned) {
            if (walk.cost > left)
                break;
            left -= walk.cost;
            admitted.push_back(walk.event);
        }
        std::sort(admitted.begin(), admitted.end());
        planned = {};
    }
    bool admits(std::size_t event) const {
        return std::binary_search(admitted.begin(), admitted.end(), event);
    }

    Selection selection;
    double budget;              // the steps that the rules still to walk may take together
    std::size_t events = 0;     // events met so far: their numbers in the calendars' order
    std::size_t overBudget = 0; // repeating events whose rules no longer fitted the budget
    // The zones that the read's files define, by the changes they define (definedChanges); and by how they
    // are written (writtenChanges), which files that define a zone alike share word for word.
    std::map<std::string, SharedZone, std::less<>> zonesByDefinition;
    std::map<std::string, const SharedZone*, std::less<>> zonesByText;
    std::map<icaltimezone*, std::string> builtInDefinitions; // what libical's own zones define
    double zoneBudget;                                       // the steps that expanding new zones may take
    std::size_t zonesOverBudget = 0;
    std::size_t eventsInZonesLeftOut = 0;
    std::vector<PlannedWalk> planned;  // the rules of every file, before any is walked
    std::vector<std::size_t> admitted; // the events whose rules the budget reaches, by number
    // The events whose rules the budget no longer reached while they were planned, by number.
    std::set<std::size_t> unplanned;
    KnownPeriods knownPeriods;   // what selectsNoDayOfAnyPeriod found for each kind of rule
    OffsetChanges offsetChanges; // of the zones whose rules were skipped to the window
};

void logRuleTakesTooManySteps(const EventTemplate& event, const ReadContext& context) {
    context.log("The rule of the repeating calendar event " + event.identifier() + " would take more than " +
                std::to_string(context.limits.maximumStepsPerEvent) + " steps; it was left out.");
}

// `why` says what is wrong with the rule ("names no date that exists").
void logRuleGivesNoOccurrences(const EventTemplate& event, const ReadContext& context,
                               const std::string& why) {
    context.log("The rule of the repeating calendar event " + event.identifier() + " " + why +
                "; it gives no occurrences.");
}

// A repeating event of a calendar: its rule, if it has one that is to be walked, and its extra dates.
struct Repeating {
    std::size_t index;            // in its calendar
    std::optional<RuleWalk> walk; // none: a rule that was left out or ended before the window, or none at all
    bool startOccurs;             // without a rule, the start is an occurrence of its own
    double cost;                  // of walking the rule
    bool unplanned = false;       // the read's budget was spent before the rule could be planned
};

// Whether libical's parser removed the event's rule, which it could not read (BYYEARDAY=390, BYMONTH=14),
// leaving an error in its place.
bool lostItsRule(icalcomponent* event) {
    for (icalproperty* error = icalcomponent_get_first_property(event, ICAL_XLICERROR_PROPERTY);
         error != nullptr; error = icalcomponent_get_next_property(event, ICAL_XLICERROR_PROPERTY)) {
        const char* message = icalproperty_get_xlicerror(error);
        if (message != nullptr &&
            std::string_view(message).find("in RRULE property") != std::string_view::npos)
            return true;
    }
    return false;
}

// How a repeating event is read: a rule that names no date that exists, or would take more steps than an
// event may, is left out (logged) and the event keeps its extra dates. Planning a rule takes from the read's
// budget what setting up libical and ICU for it costs; once nothing is left, the rule is left out.
Repeating planRepeating(std::size_t index, std::size_t number, icalcomponent* component,
                        const EventTemplate& event, const ReadContext& context, ReadState& state) {
    const auto leftOut = [&](const std::string& why) -> Repeating {
        logRuleGivesNoOccurrences(event, context, why);
        return {index, std::nullopt, false, 0};
    };
    icalproperty* property = icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY);
    if (property == nullptr)
        return lostItsRule(component) ? leftOut("cannot be read") : Repeating{index, std::nullopt, true, 0};
    icalrecurrencetype rule = walkedRule(property, event.start.time);
    if (rule.freq == ICAL_NO_RECURRENCE)
        return leftOut("cannot be read");
    // Planned again (the file's plan was not kept) only as it was the first time, without paying again.
    const bool again = !context.logs;
    if ((again && state.unplanned.count(number) != 0) || (!again && state.budget <= 0)) {
        if (!again)
            state.unplanned.insert(number);
        return {index, std::nullopt, false, 0, true};
    }
    if (!knownScale(rule))
        return leftOut("counts in the calendar scale " + std::string(rule.rscale) + ", which is not known");
    double planning = 0;
    const auto pay = [&] {
        if (!again)
            state.budget -= planning;
    };
    if (namesNoMonthOfItsScale(rule) || namesNoDayOfItsMonths(rule) ||
        (pickedHere(rule) ? namesNoDateOfItsWeeks(rule, event.start.time, state.knownPeriods, planning)
                          : selectsNoDayOfAnyPeriod(rule, state.knownPeriods, planning))) {
        pay();
        return leftOut("names no date that exists");
    }
    // The skip of a rule of hours, minutes or seconds to the window sets up two of ICU's calendars, and
    // lists the changes of its zone's clock once per read.
    if (rule.freq < ICAL_DAILY_RECURRENCE && rule.count == 0)
        planning += 2 * kSetUpSteps;
    const double listed = state.offsetChanges.listed();
    const RuleWalk walk = planWalk(rule, property, event, context.window, context.local, state.offsetChanges);
    planning += (state.offsetChanges.listed() - listed) * kZoneStepCost;
    pay();
    if (walk.endsBeforeTheWindow())
        return {index, std::nullopt, false, 0};
    if (walk.tooCostly(context.limits)) {
        logRuleTakesTooManySteps(event, context);
        return {index, std::nullopt, false, 0};
    }
    return {index, walk, false, walk.cost(context.limits)};
}

// A calendar as far as it is read before any rule is walked.
struct CalendarPlan {
    std::size_t first; // the number of its first event in the read
    std::vector<icalcomponent*> events;
    std::vector<std::optional<EventTemplate>> read; // none: a start that cannot be read
    std::vector<std::size_t> once;                  // the events that occur once
    std::vector<Repeating> repeating;
    std::map<std::string, std::set<double>> changed; // occurrences that an event of their own replaces, by id
    CalendarZones zones;
};

CalendarPlan planCalendar(icalcomponent* calendar, const std::optional<std::string>& calendarTitle,
                          const ReadContext& context, std::size_t first, CalendarZones zones,
                          ReadState& state) {
    std::optional<std::string> title = calendarTitle;
    if (icalproperty* name = icalcomponent_get_first_property(calendar, ICAL_X_PROPERTY)) {
        for (; name != nullptr; name = icalcomponent_get_next_property(calendar, ICAL_X_PROPERTY)) {
            const char* propertyName = icalproperty_get_x_name(name);
            if (propertyName != nullptr && std::string_view(propertyName) == "X-WR-CALNAME") {
                title = text(icalproperty_get_x(name));
                break;
            }
        }
    }
    CalendarPlan plan{first, {}, {}, {}, {}, {}, std::move(zones)};
    std::vector<icalcomponent*>& events = plan.events;
    for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
         event != nullptr; event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
        events.push_back(event);

    std::vector<std::optional<EventTemplate>>& read = plan.read;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (plan.zones.namesALeftOutZone(events[i])) {
            read.emplace_back();
            if (context.logs)
                ++state.eventsInZonesLeftOut;
            continue;
        }
        read.push_back(readEvent(events[i], plan.zones, title, "event-" + std::to_string(i + 1)));
        if (!read.back()) {
            context.log("A calendar event without a readable start was skipped.");
            continue;
        }
        if (icalcomponent_get_first_property(events[i], ICAL_RECURRENCEID_PROPERTY) != nullptr)
            for (double start : listedStarts(events[i], ICAL_RECURRENCEID_PROPERTY, *read.back(), plan.zones))
                plan.changed[read.back()->identifier()].insert(start);
    }

    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!read[i])
            continue;
        icalcomponent* component = events[i];
        const bool isChange =
            icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY) != nullptr;
        const bool repeats = !isChange && (icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY) ||
                                           icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY) ||
                                           lostItsRule(component));
        if (repeats)
            plan.repeating.push_back(planRepeating(i, first + i, component, *read[i], context, state));
        else
            plan.once.push_back(i);
    }
    return plan;
}

// Offers the calendar's occurrences in the window: those of the events that occur once, and of the repeating
// ones their extra dates and the dates of the rules that the read's budget reaches.
void settleCalendar(const CalendarPlan& plan, const ReadContext& context, ReadState& state) {
    for (std::size_t i : plan.once) {
        const EventTemplate& event = *plan.read[i];
        if (context.window.overlaps(event, event.event.start.unixSeconds()))
            state.selection.offer({plan.first + i, event.event.start.unixSeconds()}, event);
    }
    for (const Repeating& entry : plan.repeating) {
        if (context.stop.stop_requested())
            return;
        const EventTemplate& event = *plan.read[entry.index];
        icalcomponent* component = plan.events[entry.index];
        std::vector<double> starts;
        if (entry.startOccurs)
            starts.push_back(event.event.start.unixSeconds());
        if (entry.walk) {
            const Expansion expansion = state.admits(plan.first + entry.index)
                                            ? expandRule(*entry.walk, event, context.window, context.local,
                                                         context.limits, state.budget, starts)
                                            : Expansion::overBudget;
            if (expansion == Expansion::tooManySteps)
                logRuleTakesTooManySteps(event, context);
            else if (expansion == Expansion::refused)
                logRuleGivesNoOccurrences(event, context, "cannot be read");
            else if (expansion == Expansion::stuck)
                logRuleGivesNoOccurrences(event, context, "cannot be followed across a change of its clock");
            else if (expansion == Expansion::overBudget)
                ++state.overBudget;
        } else if (entry.unplanned) {
            ++state.overBudget;
        }
        const std::vector<double> extra = listedStarts(component, ICAL_RDATE_PROPERTY, event, plan.zones);
        starts.insert(starts.end(), extra.begin(), extra.end());
        std::set<double> skipped;
        for (double start : listedStarts(component, ICAL_EXDATE_PROPERTY, event, plan.zones))
            skipped.insert(start);
        if (const auto found = plan.changed.find(event.identifier()); found != plan.changed.end())
            skipped.insert(found->second.begin(), found->second.end());
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        for (double start : starts)
            if (skipped.count(start) == 0 && context.window.overlaps(event, start))
                state.selection.offer({plan.first + entry.index, start}, event);
    }
}

// Says once per read how many rules the read's budget left out.
void logRulesOverBudget(const ReadState& state, const ReadLimits& limits) {
    if (state.zonesOverBudget != 0)
        logProblem("The time zones of " + std::to_string(state.zonesOverBudget) +
                   " definitions in the calendars were left out: together they would take more than " +
                   std::to_string(limits.maximumZoneStepsPerRead) + " steps; the " +
                   std::to_string(state.eventsInZonesLeftOut) +
                   " calendar events whose times are in them were left out.");
    if (state.overBudget == 0)
        return;
    logProblem(
        "The rules of " + std::to_string(state.overBudget) +
        " repeating calendar events were left out: together the calendars' rules would take more than " +
        std::to_string(limits.maximumStepsPerRead) + " steps.");
}

// Reads run on threads of their own, and one that a newer one replaced may still be ending: libical keeps
// process-wide state (its error states, the changes of the zones it has expanded), so one read uses it at a
// time.
std::mutex& libicalInUse() {
    static std::mutex inUse;
    return inUse;
}

icaltimezone* localZone(const std::string& id) {
    if (icaltimezone* zone = zoneNamed(id.c_str()))
        return zone;
    return icaltimezone_get_utc_timezone();
}

// Hands libical the text in pieces, as icalparser_parse_string does, but finds the end of each line once:
// that reader looks for it again for every piece (80 bytes), which takes minutes for a line of megabytes.
class LineReader {
public:
    // Up to the first NUL, where a C string would end.
    explicit LineReader(std::string_view text) : text_(text.substr(0, text.find('\0'))) {}

    static char* next(char* out, std::size_t size, void* data) {
        LineReader& reader = *static_cast<LineReader*>(data);
        if (reader.position_ >= reader.text_.size() || size == 0)
            return nullptr;
        if (reader.position_ >= reader.lineEnd_) {
            const std::size_t feed = reader.text_.find('\n', reader.position_);
            reader.lineEnd_ = feed == std::string_view::npos ? reader.text_.size() : feed + 1;
        }
        const std::size_t count = std::min(size - 1, reader.lineEnd_ - reader.position_);
        std::memcpy(out, reader.text_.data() + reader.position_, count);
        out[count] = '\0';
        reader.position_ += count;
        return out;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t lineEnd_ = 0; // just past the line feed of the line being read
};

struct ParserDeleter {
    void operator()(icalparser* parser) const { icalparser_free(parser); }
};

// The text's components as icalparser_parse_string gives them: malformed data is not fatal.
Component parseComponents(std::string_view text) {
    std::unique_ptr<icalparser, ParserDeleter> parser(icalparser_new());
    if (!parser)
        throw std::bad_alloc();
    LineReader reader(text);
    icalparser_set_gen_data(parser.get(), &reader);
    const icalerrorstate malformed = icalerror_get_error_state(ICAL_MALFORMEDDATA_ERROR);
    icalerror_set_error_state(ICAL_MALFORMEDDATA_ERROR, ICAL_ERROR_NONFATAL);
    Component root(icalparser_parse(parser.get(), &LineReader::next));
    icalerror_set_error_state(ICAL_MALFORMEDDATA_ERROR, malformed);
    return root;
}

// Leaves out the rules of a zone that the files define that are not yearly or would take more steps than an
// event's rule may, from their start to fifty years past the window: libical expands a zone's rules from
// their start (often 1601) whenever it converts a time of that zone, and a secondly rule there never ends.
void dropCostlyZoneRules(icalcomponent* zone, const ReadContext& context) {
    constexpr double kFiftyYears = 50 * 365.25 * 86400;
    for (icalcomponent* observance = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT);
         observance != nullptr; observance = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
        const icaltimetype start = icalcomponent_get_dtstart(observance);
        const double from = icaltime_is_null_time(start) ? context.window.start() : clockSeconds(start);
        std::vector<icalproperty*> costly;
        for (icalproperty* rule = icalcomponent_get_first_property(observance, ICAL_RRULE_PROPERTY);
             rule != nullptr; rule = icalcomponent_get_next_property(observance, ICAL_RRULE_PROPERTY)) {
            const icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
            if (recurrence.freq != ICAL_YEARLY_RECURRENCE ||
                stepsToWalk(recurrence, from, context.window.end() + kFiftyYears) >
                    static_cast<double>(context.limits.maximumStepsPerEvent))
                costly.push_back(rule);
        }
        for (icalproperty* rule : costly) {
            context.log("A rule of the calendar's time zone " +
                        propertyText(zone, ICAL_TZID_PROPERTY).value_or("") +
                        " would change it too often; it was left out.");
            icalcomponent_remove_property(observance, rule);
            icalproperty_free(rule);
        }
    }
}

// At most how many steps libical takes while it expands a zone's changes from its first to the years it reads
// times of: each rule from its observance's start to five years past the window (libical expands five years
// ahead), an extra date (RDATE) or an observance without rules one each.
double zoneSteps(icalcomponent* zone, const ReadContext& context) {
    constexpr double kFiveYears = 5 * 366 * 86400.0;
    double steps = 0;
    for (icalcomponent* observance = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT);
         observance != nullptr; observance = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
        const icaltimetype start = icalcomponent_get_dtstart(observance);
        const double from = icaltime_is_null_time(start) ? context.window.start() : clockSeconds(start);
        steps += static_cast<double>(icalcomponent_count_properties(observance, ICAL_RDATE_PROPERTY)) + 1;
        for (icalproperty* rule = icalcomponent_get_first_property(observance, ICAL_RRULE_PROPERTY);
             rule != nullptr; rule = icalcomponent_get_next_property(observance, ICAL_RRULE_PROPERTY))
            steps += stepsToWalk(icalproperty_get_rrule(rule), from, context.window.end() + kFiveYears);
    }
    return steps;
}

// What libical's own zone of that name defines (as calendar programs built on libical write it), read once.
const std::string& builtInDefinition(icaltimezone* zone, ReadState& state) {
    auto found = state.builtInDefinitions.find(zone);
    if (found == state.builtInDefinitions.end()) {
        std::string defined;
        if (icalcomponent* component = icaltimezone_get_component(zone)) {
            char* written = icalcomponent_as_ical_string_r(component);
            if (written == nullptr)
                throw std::bad_alloc();
            defined = definedChanges(unfoldedLines(written));
            icalmemory_free_buffer(written);
        }
        found = state.builtInDefinitions.emplace(zone, std::move(defined)).first;
    }
    return found->second;
}

// The TZID that a VTIMEZONE block names its zone by, as libical reads it (its escapes undone, its parameters
// and a blank before it passed over) and events name the zone; nothing where libical reads none.
std::optional<std::string> zoneIdOf(const std::vector<std::string>& lines) {
    const std::vector<std::string> idLines = zoneIdLines(lines);
    if (idLines.empty())
        return std::nullopt;
    std::string block = "BEGIN:VTIMEZONE\r\n";
    for (const std::string& line : idLines)
        block += line + "\r\n";
    block += "END:VTIMEZONE\r\n";
    const Component zone = parseComponents(block);
    icalproperty* id = zone ? icalcomponent_get_first_property(zone.get(), ICAL_TZID_PROPERTY) : nullptr;
    return text(id != nullptr ? icalproperty_get_tzid(id) : nullptr);
}

// The zone of a VTIMEZONE block that defines changes no file of the read defined before: libical's own zone
// of the name or location it gives, where that defines the same changes; else made of the block, taking what
// expanding it costs from the read's budget of zones, and left out (logged, with the events in it) once that
// no longer fits: its times would be read at wrong offsets in any other zone. Nothing for a block that
// libical cannot read as a zone (it reads no TZID in it): its TZID names the zone database's zone, as a TZID
// without a definition does.
std::optional<SharedZone> readNewZone(std::string_view block, const std::vector<std::string>& lines,
                                      const std::string& tzid, const std::string& defined,
                                      const ReadContext& context, ReadState& state) {
    SharedZone shared;
    std::vector<std::string> names{tzid};
    for (const std::string& line : lines)
        if (line.rfind("X-LIC-LOCATION:", 0) == 0)
            names.push_back(line.substr(std::string_view("X-LIC-LOCATION:").size()));
    for (const std::string& name : names)
        if (icaltimezone* builtIn = zoneNamed(name.c_str());
            builtIn && builtInDefinition(builtIn, state) == defined) {
            shared.zone = builtIn;
            return shared;
        }
    Component component = parseComponents(block);
    if (!component || icalcomponent_isa(component.get()) != ICAL_VTIMEZONE_COMPONENT)
        return std::nullopt;
    dropCostlyZoneRules(component.get(), context);
    const double cost = zoneSteps(component.get(), context) * kZoneStepCost;
    if (cost > state.zoneBudget) {
        ++state.zonesOverBudget;
        return shared;
    }
    shared.made.reset(icaltimezone_new());
    if (!shared.made)
        throw std::bad_alloc();
    if (icaltimezone_set_component(shared.made.get(), component.get()) == 0)
        return std::nullopt;
    component.release(); // the zone's now
    shared.zone = shared.made.get();
    state.zoneBudget -= cost;
    return shared;
}

// The zones that a file's VTIMEZONE blocks define, each read once per read by the changes it defines: files
// that define a zone alike (word for word, or under a name of their own in each, as some exporters write
// "Customized Time Zone 12") share it, and libical does not read or expand it again for each file.
CalendarZones readZones(const std::vector<std::string_view>& blocks, const ReadContext& context,
                        ReadState& state) {
    CalendarZones zones{context.local, {}};
    for (const std::string_view block : blocks) {
        const std::vector<std::string> lines = unfoldedLines(block);
        const std::optional<std::string> tzid = zoneIdOf(lines);
        if (!tzid)
            continue;
        std::string written = writtenChanges(lines);
        auto known = state.zonesByText.find(written);
        if (known == state.zonesByText.end()) {
            std::string defined = definedChanges(lines);
            auto shared = state.zonesByDefinition.find(defined);
            if (shared == state.zonesByDefinition.end()) {
                std::optional<SharedZone> made = readNewZone(block, lines, *tzid, defined, context, state);
                if (!made)
                    continue;
                shared = state.zonesByDefinition.emplace(std::move(defined), std::move(*made)).first;
            }
            known = state.zonesByText.emplace(std::move(written), &shared->second).first;
        }
        zones.defined[*tzid] = known->second->zone;
    }
    return zones;
}

// A file's calendars as far as they are read before any rule is walked; `root` holds what the plans point to.
struct FilePlan {
    Component root;
    std::vector<CalendarPlan> calendars;
    std::size_t events = 0;         // how many the file holds
    std::vector<PlannedWalk> walks; // its rules that are to be walked for the window
};

FilePlan planFile(std::string_view text, const std::optional<std::string>& calendarTitle,
                  const ReadContext& context, std::size_t first, ReadState& state) {
    FilePlan plan;
    // The zones are read by what they define before libical reads the rest.
    const ZoneBlocks zoneBlocks = takeZoneBlocks(text);
    plan.root = parseComponents(zoneBlocks.rest);
    if (!plan.root)
        throw Error("The file holds no calendar.");
    std::vector<icalcomponent*> calendars;
    if (icalcomponent_isa(plan.root.get()) == ICAL_VCALENDAR_COMPONENT) {
        calendars.push_back(plan.root.get());
    } else {
        for (icalcomponent* calendar =
                 icalcomponent_get_first_component(plan.root.get(), ICAL_VCALENDAR_COMPONENT);
             calendar != nullptr;
             calendar = icalcomponent_get_next_component(plan.root.get(), ICAL_VCALENDAR_COMPONENT))
            calendars.push_back(calendar);
    }
    if (calendars.empty())
        throw Error("The file holds no calendar.");
    for (std::size_t number = 0; number < calendars.size(); ++number) {
        // Each calendar reads the zones it defines (the last one those after it too, where the parser found
        // fewer calendars than the text begins).
        std::vector<std::string_view> own;
        for (std::size_t block = 0; block < zoneBlocks.blocks.size(); ++block)
            if (zoneBlocks.calendars[block] == number ||
                (number + 1 == calendars.size() && zoneBlocks.calendars[block] > number))
                own.push_back(zoneBlocks.blocks[block]);
        CalendarPlan calendarPlan = planCalendar(calendars[number], calendarTitle, context,
                                                 first + plan.events, readZones(own, context, state), state);
        plan.events += calendarPlan.events.size();
        for (const Repeating& entry : calendarPlan.repeating)
            if (entry.walk)
                plan.walks.push_back({entry.cost, calendarPlan.first + entry.index});
        plan.calendars.push_back(std::move(calendarPlan));
    }
    return plan;
}

void settleFile(const FilePlan& plan, const ReadContext& context, ReadState& state) {
    for (const CalendarPlan& calendar : plan.calendars)
        settleCalendar(calendar, context, state);
}

// The whole file, or nothing (logged) when it is no regular file, cannot be read or is larger than the limit.
std::optional<std::string> readBounded(const fs::path& file, std::uintmax_t limit) {
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        logProblem("The calendar file " + file.string() + " cannot be read; it was skipped.");
        return std::nullopt;
    }
    if (static_cast<std::uintmax_t>(status.st_size) > limit) {
        logProblem("The calendar file " + file.string() + " is larger than " + std::to_string(limit) +
                   " bytes; it was skipped.");
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            logProblem("The calendar file " + file.string() + " cannot be read; it was skipped.");
            return std::nullopt;
        }
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > limit) {
            logProblem("The calendar file " + file.string() + " grew past " + std::to_string(limit) +
                       " bytes while it was read; it was skipped.");
            return std::nullopt;
        }
    }
}

std::string trimmed(std::string value) {
    const auto first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = value.find_last_not_of(" \t\r\n");
    return value.substr(first, last - first + 1);
}

// The first line of a vdir's "displayname" file.
std::optional<std::string> vdirName(const fs::path& folder) {
    std::ifstream in(folder / "displayname");
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    line = trimmed(line);
    return line.empty() ? std::nullopt : std::optional(line);
}

// The DisplayName of the [Data Source] group of Evolution's source file for a calendar folder ("system" is
// the built-in calendar's).
std::optional<std::string> evolutionName(const fs::path& sources, const std::string& folderName) {
    for (const std::string& name : {folderName, folderName + "-calendar"}) {
        std::ifstream in(sources / (name + ".source"));
        if (!in)
            continue;
        bool inGroup = false;
        for (std::string line; std::getline(in, line);) {
            line = trimmed(line);
            if (!line.empty() && line.front() == '[') {
                inGroup = line == "[Data Source]";
                continue;
            }
            if (inGroup && line.rfind("DisplayName=", 0) == 0) {
                const std::string value = trimmed(line.substr(std::string_view("DisplayName=").size()));
                if (!value.empty())
                    return value;
            }
        }
    }
    return std::nullopt;
}

// The calendar title of the files of `folder`: its vdir name, else its Evolution source's; looked up once.
const std::optional<std::string>& folderTitle(std::map<fs::path, std::optional<std::string>>& titles,
                                              const fs::path& folder, const fs::path& evolutionSources) {
    auto title = titles.find(folder);
    if (title == titles.end()) {
        std::optional<std::string> name = vdirName(folder);
        if (!name)
            name = evolutionName(evolutionSources, folder.filename().string());
        title = titles.emplace(folder, std::move(name)).first;
    }
    return title->second;
}

// Runs `read` on one file of a folder: a file that fails is skipped and logged.
template <typename Read> void skippingFailures(const fs::path& file, Read read) {
    try {
        read();
    } catch (const std::bad_alloc&) {
        logProblem("There is not enough memory to read the calendar file " + file.string() +
                   "; it was skipped.");
    } catch (const Error& failure) {
        logProblem("The calendar file " + file.string() + " was skipped: " + failure.what());
    }
}

// What a walk through a calendar folder found, and how many folders it entered.
struct Walk {
    const ReadLimits& limits;
    std::vector<fs::path>* files;
    std::vector<fs::path>* folders;
    std::size_t entered = 0;
};

// Every .ics file and every folder below `folder` within the depth and the folder count, in path order.
void walk(const fs::path& folder, int depth, Walk& state) {
    std::error_code error;
    std::vector<fs::directory_entry> sorted;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        sorted.push_back(*entry);
    if (error)
        throw Error("The calendar folder " + folder.string() + " cannot be read.");
    std::sort(sorted.begin(), sorted.end());
    for (const fs::directory_entry& entry : sorted) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.')
            continue;
        std::error_code ignored;
        const bool calendarFile = entry.path().extension() == ".ics" && entry.is_regular_file(ignored);
        if (entry.is_symlink(ignored) || !entry.is_directory(ignored)) {
            if (state.files != nullptr && calendarFile)
                state.files->push_back(entry.path());
            continue;
        }
        if (depth >= state.limits.maximumDepth)
            continue;
        if (state.entered >= state.limits.maximumFolders) {
            logProblem("The calendar folder " + entry.path().string() + " was not read: more than " +
                       std::to_string(state.limits.maximumFolders) + " folders were read already.");
            continue;
        }
        ++state.entered;
        if (state.folders != nullptr)
            state.folders->push_back(entry.path());
        try {
            walk(entry.path(), depth + 1, state);
        } catch (const Error& failure) {
            logProblem(failure.what());
        }
    }
}

} // namespace

std::vector<CalendarEvent> parseEvents(std::string_view text, const EventQuery& query,
                                       const std::optional<std::string>& calendarTitle,
                                       const std::string& localZoneId, const ReadLimits& limits) {
    try {
        const std::lock_guard lock(libicalInUse());
        const Window window(query.start, query.end);
        const ReadContext context{window, localZone(localZoneId), limits, {}};
        ReadState read(query, limits);
        const FilePlan plan = planFile(text, calendarTitle, context, 0, read);
        read.planned = plan.walks;
        read.admitCheapestFirst();
        settleFile(plan, context, read);
        logRulesOverBudget(read, limits);
        return read.selection.take();
    } catch (const std::bad_alloc&) {
        throw Error("There is not enough memory to read the calendar.");
    }
}

std::vector<CalendarEvent> readFolder(const fs::path& folder, const EventQuery& query,
                                      const fs::path& evolutionSources, const std::string& localZoneId,
                                      const ReadLimits& limits, std::stop_token stop) {
    try {
        // A read replaced before it got here lists nothing and waits for no other read to end.
        if (stop.stop_requested())
            return {};
        std::vector<fs::path> files;
        Walk listing{limits, &files, nullptr};
        walk(folder, 0, listing);
        if (files.size() > limits.maximumFiles) {
            logProblem("The calendar folder " + folder.string() + " holds more than " +
                       std::to_string(limits.maximumFiles) + " calendar files; only the first were read.");
            files.resize(limits.maximumFiles);
        }
        if (stop.stop_requested())
            return {};
        const std::lock_guard lock(libicalInUse());
        const Window window(query.start, query.end);
        const ReadContext context{window, localZone(localZoneId), limits, stop};
        ReadState read(query, limits);
        std::map<fs::path, std::optional<std::string>> titles;
        // The files with rules to walk are read to their end once the rules of every file are known. Their
        // plans are kept while together they hold no more bytes than one file may; the others are parsed
        // again.
        struct Deferred {
            fs::path file;
            std::optional<std::string> title;
            std::size_t first; // the number of its first event
            FilePlan plan;     // empty: parsed again
        };
        std::vector<Deferred> deferred;
        std::uintmax_t total = 0;
        std::uintmax_t kept = 0;
        bool full = false;
        for (const fs::path& file : files) {
            if (full || stop.stop_requested())
                break;
            skippingFailures(file, [&] {
                const std::optional<std::string> bytes = readBounded(file, limits.maximumFileBytes);
                if (!bytes)
                    return;
                total += bytes->size();
                if (total > limits.maximumTotalBytes) {
                    logProblem("The calendar folder " + folder.string() + " holds more than " +
                               std::to_string(limits.maximumTotalBytes) +
                               " bytes of calendars; the rest was skipped.");
                    full = true;
                    return;
                }
                const std::optional<std::string>& title =
                    folderTitle(titles, file.parent_path(), evolutionSources);
                const std::size_t first = read.events;
                FilePlan plan = planFile(*bytes, title, context, first, read);
                read.events += plan.events;
                if (plan.walks.empty()) {
                    settleFile(plan, context, read);
                    return;
                }
                read.planned.insert(read.planned.end(), plan.walks.begin(), plan.walks.end());
                if (kept + bytes->size() <= limits.maximumFileBytes)
                    kept += bytes->size();
                else
                    plan = FilePlan{};
                deferred.push_back({file, title, first, std::move(plan)});
            });
        }
        read.admitCheapestFirst();
        ReadContext again = context;
        again.logs = false;
        for (Deferred& entry : deferred) {
            if (stop.stop_requested())
                break;
            skippingFailures(entry.file, [&] {
                if (!entry.plan.root) {
                    const std::optional<std::string> bytes = readBounded(entry.file, limits.maximumFileBytes);
                    if (!bytes)
                        return;
                    entry.plan = planFile(*bytes, entry.title, again, entry.first, read);
                }
                settleFile(entry.plan, context, read);
                entry.plan = FilePlan{};
            });
        }
        logRulesOverBudget(read, limits);
        return read.selection.take();
    } catch (const std::bad_alloc&) {
        throw Error("There is not enough memory to read the calendars.");
    }
}

std::vector<fs::path> calendarFolders(const fs::path& folder, const ReadLimits& limits) {
    std::vector<fs::path> folders{folder};
    Walk state{limits, nullptr, &folders};
    walk(folder, 0, state);
    return folders;
}

} // namespace platform::icalendar
