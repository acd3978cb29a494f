#pragma once

#include "platform/unicode.h"

namespace corvenna {

// A regular expression written into the front ends' code. One that does not compile is a programming error:
// the process stops at once rather than read text wrongly.
platform::unicode::Regex builtInPattern(const char* pattern, platform::unicode::RegexOptions options = {});

} // namespace corvenna
