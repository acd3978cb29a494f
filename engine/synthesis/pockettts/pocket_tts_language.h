#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string>
#include <string_view>

namespace corvenna {

// The PocketTTS language packs. French exists only as a 24-layer pack.
enum class PocketTtsLanguage {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L
};

// "v2.1/" and the raw value: the pack's folder inside the PocketTTS repository.
std::string repoSubdirectory(PocketTtsLanguage language);
// 24 for the packs whose raw value ends in "_24l", 6 for the others.
int transformerLayers(PocketTtsLanguage language);

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::PocketTtsLanguage> {
    using L = corvenna::PocketTtsLanguage;
    static constexpr std::array<std::pair<L, std::string_view>, 10> names{{
        {L::english, "english"},
        {L::french24L, "french_24l"},
        {L::german, "german"},
        {L::german24L, "german_24l"},
        {L::italian, "italian"},
        {L::italian24L, "italian_24l"},
        {L::portuguese, "portuguese"},
        {L::portuguese24L, "portuguese_24l"},
        {L::spanish, "spanish"},
        {L::spanish24L, "spanish_24l"},
    }};
};
