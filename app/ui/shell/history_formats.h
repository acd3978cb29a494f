#pragma once

#include "platform/date.h"

#include <QString>

// How the history shows times: the length of a recording or of a segment's offset, and the date of an entry.
namespace vellorquin::ui {

// Minutes and seconds, seconds rounded to whole seconds and minutes not limited to 59: 7 s reads "0:07", 65 s
// "1:05", 3725 s "62:05". A negative or unknown length reads "0:00".
QString minutesAndSeconds(double seconds);

// The user's locale's abbreviated date and short time, in the user's time zone.
QString historyDate(platform::Date date);

} // namespace vellorquin::ui
