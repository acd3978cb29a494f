#pragma once

#include <string>
#include <string_view>

// The user's locale, as the desktop's locale settings give it.
namespace platform::locale {

// The identifier of the user's locale, e.g. "en_GB", from LC_ALL, LC_MESSAGES or LANG (the first that is
// set), without encoding and modifier; empty for the "C" and "POSIX" locales and when none is set.
std::string systemLocaleIdentifier();

// The language code of a locale identifier such as "en_GB", "en-GB" or "de": its first part, lower-cased;
// empty when there is none.
std::string languageCode(std::string_view identifier);

// Orders two texts the way the user's locale sorts names, ignoring letter case: negative, zero or positive.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

} // namespace platform::locale
