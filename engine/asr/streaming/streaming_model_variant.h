#pragma once

#include "engine/asr/streaming/nemotron_chunk_size.h"
#include "engine/asr/streaming/streaming_asr_manager.h"
#include "engine/asr/streaming/streaming_chunk_size.h"
#include "engine/asr/streaming/unified_config.h"
#include "engine/models/repo.h"
#include "platform/enum_names.h"
#include "platform/neural/model_configuration.h"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace corvenna {

// The live recognisers a caller can pick, each with its model set and chunk setting.
enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};

enum class StreamingEngineFamily { parakeetEou, nemotron, parakeetUnified };

std::string_view displayName(StreamingModelVariant variant);
StreamingEngineFamily engineFamily(StreamingModelVariant variant);
Repo repo(StreamingModelVariant variant);
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
// The window geometry of the four streaming unified variants; none for the offline one and all others.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

// A new, unloaded recogniser for the variant, with the int8 encoder for the unified family; without a
// configuration the runtime's defaults.
std::unique_ptr<StreamingAsrManager>
createManager(StreamingModelVariant variant,
              std::optional<platform::neural::ModelConfiguration> configuration = std::nullopt);

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::StreamingModelVariant> {
    using V = corvenna::StreamingModelVariant;
    static constexpr std::array<std::pair<V, std::string_view>, 11> names{{
        {V::parakeetEou160ms, "parakeet-eou-160ms"},
        {V::parakeetEou320ms, "parakeet-eou-320ms"},
        {V::parakeetEou1280ms, "parakeet-eou-1280ms"},
        {V::nemotron2240ms, "nemotron-2240ms"},
        {V::nemotron1120ms, "nemotron-1120ms"},
        {V::nemotron560ms, "nemotron-560ms"},
        {V::parakeetUnified2080ms, "parakeet-unified-2080ms"},
        {V::parakeetUnified1120ms, "parakeet-unified-1120ms"},
        {V::parakeetUnified320ms, "parakeet-unified-320ms"},
        {V::parakeetUnified640ms, "parakeet-unified-640ms"},
        {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s"},
    }};
};

template <> struct platform::EnumNames<corvenna::StreamingEngineFamily> {
    using F = corvenna::StreamingEngineFamily;
    static constexpr std::array<std::pair<F, std::string_view>, 3> names{{
        {F::parakeetEou, "parakeet-eou"},
        {F::nemotron, "nemotron"},
        {F::parakeetUnified, "parakeet-unified"},
    }};
};
