#include "app/library/provider_key.h"

#include "app/library/app_error.h"
#include "platform/unicode.h"

namespace vellorquin {

std::string checkedProviderKey(std::string_view typed) {
    const std::string_view key = platform::unicode::trimmed(typed);
    for (std::size_t at = 0; at < key.size(); ++at) {
        const auto byte = static_cast<unsigned char>(key[at]);
        // C0 controls and DEL; C1 controls are U+0080 to U+009F, 0xC2 followed by 0x80 to 0x9F in UTF-8.
        const bool control =
            byte < 0x20 || byte == 0x7f ||
            (byte == 0xc2 && at + 1 < key.size() && static_cast<unsigned char>(key[at + 1]) >= 0x80 &&
             static_cast<unsigned char>(key[at + 1]) <= 0x9f);
        if (control)
            throw AppError(std::string(kProviderKeyRefused));
    }
    for (std::string_view character : platform::unicode::characters(key))
        if (platform::unicode::isWhitespace(character))
            throw AppError(std::string(kProviderKeyRefused));
    return std::string(key);
}

} // namespace vellorquin
