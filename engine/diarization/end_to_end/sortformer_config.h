#pragma once

#include "engine/models/model_names.h"

#include <optional>

namespace corvenna {

// The streaming Sortformer diarizer's settings. Lengths are in encoder frames.
struct SortformerConfig {
    // The model the configuration was made for; none for a hand-made configuration.
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int subsamplingFactor = 8;
    int chunkLen = 6;
    int chunkLeftContext = 1;
    int chunkRightContext = 7;
    int fifoLen = 40;
    int spkcacheLen = 188;

    // The presets, one per model variant, each made once.
    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
    static const SortformerConfig& efficientV2_1();

    friend bool operator==(const SortformerConfig&, const SortformerConfig&) = default;
};

} // namespace corvenna
