#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string_view>
#include <utility>

namespace corvenna {

// The seven stage models of the seven-stage chain, in the order they run.
enum class KokoroAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

inline constexpr std::array<KokoroAneStage, 7> allKokoroAneStages{
    KokoroAneStage::albert, KokoroAneStage::postAlbert, KokoroAneStage::alignment, KokoroAneStage::prosody,
    KokoroAneStage::noise,  KokoroAneStage::vocoder,    KokoroAneStage::tail};

// The compiled model folder of the stage: "KokoroAlbert.mlmodelc", ..., "KokoroTail_v2.mlmodelc".
std::string_view bundleName(KokoroAneStage stage);

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::KokoroAneStage> {
    using S = corvenna::KokoroAneStage;
    static constexpr std::array<std::pair<S, std::string_view>, 7> names{{
        {S::albert, "albert"},
        {S::postAlbert, "postAlbert"},
        {S::alignment, "alignment"},
        {S::prosody, "prosody"},
        {S::noise, "noise"},
        {S::vocoder, "vocoder"},
        {S::tail, "tail"},
    }};
};
