#include "platform/number_spell_out.h"

#include <memory>
#include <unicode/fieldpos.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

namespace platform {

std::string spelledOutInEnglish(std::int64_t value) {
    thread_local std::unique_ptr<icu::RuleBasedNumberFormat> formatter = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT,
                                                                 icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status))
            made.reset();
        return made;
    }();
    if (!formatter)
        return {};
    icu::UnicodeString words;
    icu::FieldPosition position;
    formatter->format(static_cast<int64_t>(value), words, position);
    std::string out;
    words.toUTF8String(out);
    return out;
}

} // namespace platform
