#pragma once

#include "engine/models/repo.h"
#include "platform/enum_names.h"

#include <array>
#include <string_view>
#include <utility>

namespace corvenna {

// The language a Kokoro engine serves. The raw values ("english" ...) name the variant in messages.
enum class KokoroAneVariant { english, mandarin, japanese, spanish, french };

inline constexpr std::array<KokoroAneVariant, 5> allKokoroAneVariants{
    KokoroAneVariant::english, KokoroAneVariant::mandarin, KokoroAneVariant::japanese,
    KokoroAneVariant::spanish, KokoroAneVariant::french};

// The model repository: English, Spanish and French share one; Mandarin and Japanese have one each.
Repo repo(KokoroAneVariant variant);
// "af_heart", "zf_001", "jf_alpha", "ef_dora", "ff_siwis".
std::string_view defaultVoice(KokoroAneVariant variant);
// Whether the variant's voice packs lie in the "voices" sub-folder of its repository (Mandarin, Japanese).
bool useVoicesSubdir(KokoroAneVariant variant);

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::KokoroAneVariant> {
    using V = corvenna::KokoroAneVariant;
    static constexpr std::array<std::pair<V, std::string_view>, 5> names{{
        {V::english, "english"},
        {V::mandarin, "mandarin"},
        {V::japanese, "japanese"},
        {V::spanish, "spanish"},
        {V::french, "french"},
    }};
};
