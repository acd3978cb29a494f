#pragma once

#include <string>
#include <string_view>

// Letter case of protocol words: schemes, host names, header and parameter names, hex digits, keywords. Only
// the letters A to Z change; every other byte, UTF-8 included, stays as it is and compares exactly. Text a
// user reads takes the full Unicode mapping of platform/unicode.h instead.
namespace platform::ascii {

char lowercased(char c);
std::string lowercased(std::string_view text);

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Whether every byte is below 0x80 (true for the empty text).
bool isAscii(std::string_view text);

} // namespace platform::ascii
