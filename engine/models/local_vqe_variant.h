#pragma once

#include "platform/enum_names.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace corvenna {

// The voice-enhancement model generation.
enum class LocalVqeVariant { v13, v12 };

// The processing chunk of the voice-enhancement model.
enum class LocalVqeChunk { realtime16ms, batch256ms };

inline constexpr std::array<LocalVqeVariant, 2> kAllLocalVqeVariants{LocalVqeVariant::v13,
                                                                     LocalVqeVariant::v12};
inline constexpr std::array<LocalVqeChunk, 2> kAllLocalVqeChunks{LocalVqeChunk::realtime16ms,
                                                                 LocalVqeChunk::batch256ms};

// "localvqe-v1.3-4.8M", "localvqe-v1.2-1.3M": the start of the generation's model file names.
constexpr std::string_view modelBaseName(LocalVqeVariant variant) {
    return variant == LocalVqeVariant::v13 ? "localvqe-v1.3-4.8M" : "localvqe-v1.2-1.3M";
}

// Model frames (of 256 samples) per model call: 1 and 16.
constexpr std::int64_t framesPerCall(LocalVqeChunk chunk) {
    return chunk == LocalVqeChunk::realtime16ms ? 1 : 16;
}

// Samples per model call: 256 and 4096.
constexpr std::int64_t samplesPerCall(LocalVqeChunk chunk) {
    return framesPerCall(chunk) * 256;
}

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
