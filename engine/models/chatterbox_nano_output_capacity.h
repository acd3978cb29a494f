#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string_view>

namespace corvenna {

// The extended capacity selects the longer flow and vocoder models of Chatterbox Nano.
enum class ChatterboxNanoOutputCapacity { standard, extended };

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::ChatterboxNanoOutputCapacity> {
    static constexpr std::array<std::pair<corvenna::ChatterboxNanoOutputCapacity, std::string_view>, 2> names{
        {
            {corvenna::ChatterboxNanoOutputCapacity::standard, "standard"},
            {corvenna::ChatterboxNanoOutputCapacity::extended, "extended"},
        }};
};
