#pragma once

#include <optional>
#include <string>
#include <string_view>

// Reads a fragment of English text the way an SSML say-as element asks: numbers as cardinal or ordinal
// words, years as spoken, digits one by one, dates, clock times and durations, telephone numbers, fractions,
// or character by character. It never fails: what it cannot read comes back as given (see interpret).
namespace corvenna::SayAsInterpreter {

// The type is lower-cased and trimmed of spaces and tabs, then one of "characters" (or "spell-out"),
// "cardinal" (or "number"), "ordinal", "year", "digits", "date", "time", "telephone", "fraction". The format
// is read for "date" only ("mdy" by default). An unreadable content gives the trimmed content back (the
// content as passed for "year" and for a type outside that list); "digits" and "telephone" give an empty text
// when the content holds no ASCII digit.
std::string interpret(std::string_view content, std::string_view interpretAs,
                      std::optional<std::string_view> format = std::nullopt);

} // namespace corvenna::SayAsInterpreter
