#pragma once

#include <chrono>
#include <compare>
#include <ctime>

namespace platform {

// A point in wall-clock time, stored as seconds (with fraction) since 2001-01-01 00:00:00 UTC,
// the form in which the library writes dates.
struct Date {
    static constexpr double kReferenceUnixSeconds = 978307200.0;

    double sinceReference = 0;

    static Date now();
    static Date fromUnixSeconds(double seconds) { return Date{seconds - kReferenceUnixSeconds}; }
    // A time as the system gives it since 1970, as a file's last modification (stat's st_mtim).
    static Date fromTimespec(const timespec& time) {
        return fromUnixSeconds(static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9);
    }
    double unixSeconds() const { return sinceReference + kReferenceUnixSeconds; }
    Date adding(double seconds) const { return Date{sinceReference + seconds}; }

    friend auto operator<=>(const Date&, const Date&) = default;
};

// Days from 1 January 1970 to a date of the proleptic Gregorian calendar, negative before it. A day past the
// month's end counts on into the next month.
inline long daysSince1970(int year, int month, int day) {
    using namespace std::chrono;
    return sys_days(std::chrono::year(year) / month / day).time_since_epoch().count();
}

} // namespace platform
