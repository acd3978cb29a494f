#pragma once

#include "platform/enum_names.h"

#include <array>
#include <optional>
#include <string_view>

namespace corvenna {

enum class Script { latin, cyrillic, greek };

// The language hints of the multilingual models; the raw values are the two-letter codes.
enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    dutch,
    danish,
    swedish,
    finnish,
    hungarian,
    estonian,
    latvian,
    lithuanian,
    maltese,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
    greek,
};

Script script(Language language);
// Exactly the two-letter codes ("en", ..., "el"); nothing for any other text.
std::optional<Language> languageFromRawValue(std::string_view rawValue);
std::string_view rawValue(Language language);

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::Language> {
    using L = corvenna::Language;
    static constexpr std::array<std::pair<L, std::string_view>, 28> names{{
        {L::english, "en"},    {L::spanish, "es"},    {L::french, "fr"},     {L::german, "de"},
        {L::italian, "it"},    {L::portuguese, "pt"}, {L::romanian, "ro"},   {L::dutch, "nl"},
        {L::danish, "da"},     {L::swedish, "sv"},    {L::finnish, "fi"},    {L::hungarian, "hu"},
        {L::estonian, "et"},   {L::latvian, "lv"},    {L::lithuanian, "lt"}, {L::maltese, "mt"},
        {L::polish, "pl"},     {L::czech, "cs"},      {L::slovak, "sk"},     {L::slovenian, "sl"},
        {L::croatian, "hr"},   {L::bosnian, "bs"},    {L::russian, "ru"},    {L::ukrainian, "uk"},
        {L::belarusian, "be"}, {L::bulgarian, "bg"},  {L::serbian, "sr"},    {L::greek, "el"},
    }};
};

namespace corvenna {
// Every language, English first and Greek last.
inline constexpr auto allLanguages = [] {
    std::array<Language, platform::EnumNames<Language>::names.size()> all{};
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = platform::EnumNames<Language>::names[i].first;
    return all;
}();
} // namespace corvenna
