#pragma once

#include <libical/ical.h>
#include <memory>
#include <optional>

// The walk of a recurrence rule of hours, minutes or seconds (FREQ=HOURLY, MINUTELY, SECONDLY) as libical
// walks it, but taking no more steps than it is given. Libical steps such a rule in ICU, on the clock of the
// zone that ICU's own data gives the start's TZID, and loops without end inside one call where a change of
// that clock by half an hour (Lord Howe Island) brings it back to where it was; so these rules are walked
// here, call for call as libical makes them, on the clock of the zone the reader converts their times with
// (icalendar_zone_clock.h; a floating time's on a clock without offset, as libical's), and kept going forward
// where libical would loop. Where the clock is put back, the walk steps on in elapsed time through both
// passes of the times it shows twice, as RFC 5545 counts them, where libical goes on from the second and
// loses the hour between.
namespace platform::icalendar {

// Puts the hours, minutes and seconds that the rule lists in ascending order, once each: libical gives a
// period's times in the order that the rule lists them (17:00 before 09:00 for BYHOUR=17,9), and a walk ends
// at the first time past its window.
void sortTimesOfDay(icalrecurrencetype& rule);

class ClockWalk {
public:
    // One date of the rule: the time on the zone's clock (a date for a date start) and which of two instants
    // the clock shows that time at the walk reached.
    struct Occurrence {
        icaltimetype clock;
        double instant = 0; // seconds since 1970
    };
    enum class Next {
        occurrence,
        ended,      // the rule's COUNT or UNTIL, or the last year libical walks to
        outOfSteps, // the steps given were taken before the next date was found
        stuck,      // a change of the clock gave no later time however it was stepped
    };

    // A walk of the rule from `start`, a time of `zone`'s clock (none: UTC): the rule's own start, or a time
    // that a walk from it reaches. Nothing where libical would refuse the rule (a week number, a frequency of
    // a day or more) or its start. The rule's lists of hours, minutes and seconds are walked in ascending
    // order (sortTimesOfDay), from the start on: in the rule's own start's hour (minute, day) only the values
    // of its own unit's list that its interval reaches from the start's. No time before where the clock shows
    // the start is given: a start that the clock skips is read with the offset before the change, and is the
    // first date where its time passes the rule's lists, also where libical moves the walk on by the interval
    // from there; a rule's own start that the clock shows twice is the first of the two, and the walk steps
    // on from it in elapsed time. A start that is not the rule's own is read as the second of two.
    static std::optional<ClockWalk> start(icalrecurrencetype rule, const icaltimetype& start,
                                          icaltimezone* zone, bool rulesOwnStart);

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
