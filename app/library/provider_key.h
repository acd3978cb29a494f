#pragma once

#include <string>
#include <string_view>

namespace vellorquin {

inline constexpr std::string_view kProviderKeyRefused =
    "An API key cannot contain spaces, line breaks or control characters. Paste the key alone and save "
    "again.";

// A provider key as typed or pasted, ready to store: the white space and line breaks around it are dropped (a
// pasted key often carries its line break, which would make every request fail). Throws AppError
// kProviderKeyRefused when white space or a control character remains inside. An empty or blank text gives
// "".
std::string checkedProviderKey(std::string_view typed);

} // namespace vellorquin
