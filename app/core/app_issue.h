#pragma once

#include "platform/date.h"
#include "platform/uuid.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// One entry of the in-memory error log that the Errors page lists.
struct AppIssue {
    platform::Uuid id;
    platform::Date date;
    std::string message;

    friend bool operator==(const AppIssue&, const AppIssue&) = default;
};

inline constexpr std::size_t kErrorLogCapacity = 100;
inline constexpr std::size_t kErrorLogMessageCharacters = 8000; // user-perceived characters

// Adds a reported message to the log, oldest entry first: the message is trimmed of white space and line
// breaks and cut to its first kErrorLogMessageCharacters characters; a blank message, or one equal to the
// newest entry, adds nothing; the oldest entries go once the log holds more than kErrorLogCapacity.
// Returns whether an entry was added.
bool appendIssue(std::vector<AppIssue>& log, std::string_view message, platform::Date now);

} // namespace vellorquin
