#include "platform/locale.h"

#include "platform/ascii.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unicode/coll.h>
#include <unicode/locid.h>

namespace platform::locale {

std::string systemLocaleIdentifier() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        std::string identifier(value);
        identifier = identifier.substr(0, identifier.find_first_of(".@"));
        if (identifier == "C" || identifier == "POSIX")
            return {};
        return identifier;
    }
    return {};
}

std::string languageCode(std::string_view identifier) {
    return ascii::lowercased(identifier.substr(0, identifier.find_first_of("-_.@")));
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string identifier = systemLocaleIdentifier();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(
        identifier.empty() ? icu::Locale::getRoot() : icu::Locale(identifier.c_str()), status));
    if (U_FAILURE(status) || !collator) {
        const auto x = unicode::lowercased(a);
        const auto y = unicode::lowercased(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Secondary strength: accents count, letter case does not.
    collator->setStrength(icu::Collator::SECONDARY);
    status = U_ZERO_ERROR;
    const auto result =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

} // namespace platform::locale
