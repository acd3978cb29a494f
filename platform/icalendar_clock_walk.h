#pragma once

#include <libical/ical.h>
#include <memory>
#include <optional>
#include <unicode/ucal.h>

// The walk of a recurrence rule of hours, minutes or seconds (FREQ=HOURLY, MINUTELY, SECONDLY) as libical
// walks it, but taking no more steps than it is given. Libical steps such a rule in ICU, on the clock of its
// start's zone, and loops without end inside one call where a change of that clock by half an hour (Lord Howe
// Island) brings it back to where it was; so these rules are walked here, call for call as libical makes
// them, and kept going forward where libical would loop.
namespace platform::icalendar {

struct CalendarCloser {
    void operator()(UCalendar* calendar) const { ucal_close(calendar); }
};
using IcuCalendar = std::unique_ptr<UCalendar, CalendarCloser>;

// The Gregorian calendar of ICU in which libical steps a rule that starts at `start`: in the zone that the
// start's zone names (its location, else its TZID without libical's prefix), a zone that ICU does not know
// (and a floating time) on a clock without changes. Nothing when ICU cannot open one.
IcuCalendar steppingCalendar(const icaltimetype& start);

class ClockWalk {
public:
    // One date of the rule: the time on the stepping calendar's clock (in the start's zone, a date for a date
    // start) and, where that calendar knows the zone, which of two instants the clock shows that time at
    // libical meant.
    struct Occurrence {
        icaltimetype clock;
        std::optional<double> instant; // seconds since 1970
    };
    enum class Next {
        occurrence,
        ended,      // the rule's COUNT or UNTIL, or the last year libical walks to
        outOfSteps, // the steps given were taken before the next date was found
        stuck,      // a change of the clock gave no later time however it was stepped
    };

    // Nothing where libical would refuse the rule (a week number, a frequency of a day or more) or its start.
    // The rule's lists of hours, minutes and seconds are walked in ascending order.
    static std::optional<ClockWalk> start(icalrecurrencetype rule, const icaltimetype& start);

    // Finds the next date, taking one step for each time that libical tries; `steps` is what may still be
    // taken, and is reduced by what was.
    Next next(double& steps, Occurrence& found);

    // The instant (seconds) that the walk stands at before its first step: its start, moved as libical moves
    // it where the start's clock time does not exist.
    double standsAt() const;

    ClockWalk(ClockWalk&&) = default;
    ClockWalk& operator=(ClockWalk&&) = default;
    ~ClockWalk();

private:
    struct State;
    explicit ClockWalk(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace platform::icalendar
