#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string_view>

namespace corvenna {

// Which PocketTTS model set to run: the GPU set, the Neural Engine set, or the stateful Neural Engine set.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::PocketTtsModelPlacement> {
    static constexpr std::array<std::pair<corvenna::PocketTtsModelPlacement, std::string_view>, 3> names{{
        {corvenna::PocketTtsModelPlacement::gpu, "gpu"},
        {corvenna::PocketTtsModelPlacement::ane, "ane"},
        {corvenna::PocketTtsModelPlacement::aneState, "ane-state"},
    }};
};
