#include "engine/asr/batch/language.h"

namespace corvenna {

Script script(Language language) {
    switch (language) {
    case Language::russian:
    case Language::ukrainian:
    case Language::belarusian:
    case Language::bulgarian:
    case Language::serbian:
        return Script::cyrillic;
    case Language::greek:
        return Script::greek;
    default:
        return Script::latin;
    }
}

std::optional<Language> languageFromRawValue(std::string_view text) {
    return platform::fromString<Language>(text);
}

std::string_view rawValue(Language language) {
    return platform::toString(language);
}

} // namespace corvenna
