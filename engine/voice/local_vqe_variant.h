#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string_view>

namespace corvenna {

// The voice-enhancement model generation.
enum class LocalVqeVariant { v13, v12 };

// The processing chunk of the voice-enhancement model.
enum class LocalVqeChunk { realtime16ms, batch256ms };

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::LocalVqeVariant> {
    static constexpr std::array<std::pair<corvenna::LocalVqeVariant, std::string_view>, 2> names{{
        {corvenna::LocalVqeVariant::v13, "v1.3"},
        {corvenna::LocalVqeVariant::v12, "v1.2"},
    }};
};

template <> struct platform::EnumNames<corvenna::LocalVqeChunk> {
    static constexpr std::array<std::pair<corvenna::LocalVqeChunk, std::string_view>, 2> names{{
        {corvenna::LocalVqeChunk::realtime16ms, "16ms"},
        {corvenna::LocalVqeChunk::batch256ms, "256ms"},
    }};
};
