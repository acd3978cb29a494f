#include "platform/percent_format.h"

#include <memory>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace platform {

std::string percentText(double fraction, std::string_view locale) {
    struct Cached {
        std::string locale;
        std::unique_ptr<icu::NumberFormat> format;
    };
    thread_local Cached cached;
    const icu::Locale chosen =
        locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    if (!cached.format || cached.locale != chosen.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createPercentInstance(chosen, status));
        if (U_FAILURE(status) || !format)
            return {};
        format->setMinimumFractionDigits(1);
        format->setMaximumFractionDigits(1);
        cached = {chosen.getName(), std::move(format)};
    }
    icu::UnicodeString text;
    cached.format->format(fraction, text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace platform
