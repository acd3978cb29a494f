#include "engine/asr/streaming/streaming_model_variant.h"

#include "engine/asr/streaming/streaming_eou_asr_manager.h"
#include "engine/asr/streaming/streaming_nemotron_asr_manager.h"
#include "engine/asr/streaming/streaming_unified_asr_manager.h"
#include "engine/asr/streaming/unified_asr_manager.h"
#include "engine/foundation/asr_error.h"

namespace corvenna {

using V = StreamingModelVariant;

std::string_view displayName(StreamingModelVariant variant) {
    switch (variant) {
    case V::parakeetEou160ms:
        return "Parakeet EOU 120M (160ms)";
    case V::parakeetEou320ms:
        return "Parakeet EOU 120M (320ms)";
    case V::parakeetEou1280ms:
        return "Parakeet EOU 120M (1280ms)";
    case V::nemotron2240ms:
        return "Nemotron 0.6B (2240ms)";
    case V::nemotron1120ms:
        return "Nemotron 0.6B (1120ms)";
    case V::nemotron560ms:
        return "Nemotron 0.6B (560ms)";
    case V::parakeetUnified2080ms:
        return "Parakeet Unified 0.6B (2080ms)";
    case V::parakeetUnified1120ms:
        return "Parakeet Unified 0.6B (1120ms)";
    case V::parakeetUnified320ms:
        return "Parakeet Unified 0.6B (320ms)";
    case V::parakeetUnified640ms:
        return "Parakeet Unified 0.6B (640ms)";
    case V::parakeetUnifiedOffline15s:
        break;
    }
    return "Parakeet Unified 0.6B (offline 15s batch)";
}

std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) {
    switch (variant) {
    case V::parakeetEou160ms:
        return StreamingChunkSize::ms160;
    case V::parakeetEou320ms:
        return StreamingChunkSize::ms320;
    case V::parakeetEou1280ms:
        return StreamingChunkSize::ms1280;
    default:
        return std::nullopt;
    }
}

std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) {
    switch (variant) {
    case V::nemotron2240ms:
        return NemotronChunkSize::ms2240;
    case V::nemotron1120ms:
        return NemotronChunkSize::ms1120;
    case V::nemotron560ms:
        return NemotronChunkSize::ms560;
    default:
        return std::nullopt;
    }
}

std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) {
    switch (variant) {
    case V::parakeetUnified2080ms:
        return UnifiedConfig::parakeet(13, 13);
    case V::parakeetUnified1120ms:
        return UnifiedConfig::parakeet(7, 7);
    case V::parakeetUnified320ms:
        return UnifiedConfig::parakeet(2, 2);
    case V::parakeetUnified640ms:
        return UnifiedConfig::parakeet(7, 1);
    default:
        return std::nullopt;
    }
}

StreamingEngineFamily engineFamily(StreamingModelVariant variant) {
    if (eouChunkSize(variant))
        return StreamingEngineFamily::parakeetEou;
    if (nemotronChunkSize(variant))
        return StreamingEngineFamily::nemotron;
    return StreamingEngineFamily::parakeetUnified;
}

Repo repo(StreamingModelVariant variant) {
    switch (variant) {
    case V::parakeetEou160ms:
        return Repo::parakeetEou160;
    case V::parakeetEou320ms:
        return Repo::parakeetEou320;
    case V::parakeetEou1280ms:
        return Repo::parakeetEou1280;
    default:
        break;
    }
    if (const auto size = nemotronChunkSize(variant))
        return repo(*size);
    return Repo::parakeetUnified;
}

std::unique_ptr<StreamingAsrManager>
createManager(StreamingModelVariant variant,
              std::optional<platform::neural::ModelConfiguration> configuration) {
    const auto chosen = configuration.value_or(platform::neural::ModelConfiguration{});
    if (const auto size = eouChunkSize(variant))
        return std::make_unique<StreamingEouAsrManager>(chosen, *size, 1280, false);
    if (const auto size = nemotronChunkSize(variant))
        return std::make_unique<StreamingNemotronAsrManager>(chosen, *size);
    if (variant == V::parakeetUnifiedOffline15s)
        return std::make_unique<UnifiedAsrManager>(chosen, UnifiedConfig::parakeet(13, 13),
                                                   UnifiedEncoderPrecision::int8);
    return std::make_unique<StreamingUnifiedAsrManager>(
        chosen, unifiedConfig(variant).value_or(UnifiedConfig::parakeet(13, 13)),
        UnifiedEncoderPrecision::int8);
}

} // namespace corvenna
