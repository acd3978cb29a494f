#pragma once

#include "engine/asr/batch/tdt_config.h"

#include <cstdint>
#include <optional>

namespace corvenna {

// The batch recogniser's settings as given, with their defaults; built with designated initialisers.
struct ASRConfigFields {
    int sampleRate = 16000; // Hz of the audio the recogniser works on
    TdtConfig tdtConfig = TdtConfig::defaults();
    int encoderHiddenSize = 1024;             // width of one encoder frame handed to the decoder
    int parallelChunkConcurrency = 4;         // recogniser workers of the long-audio chunker
    bool streamingEnabled = true;             // lets long files take the memory-mapped long-file path
    std::int64_t streamingThreshold = 480000; // estimated samples above which a file takes that path
    std::optional<bool> melChunkContextOverride = std::nullopt; // none: decided by the model version
    bool dualDecodeArbitration = false;
    bool seamGapRepair = true;
    double seamGapRepairMinGapSeconds = 1.5; // smallest seam gap the repair considers
};

// The batch recogniser's settings. Read-only once made; a different setting means a new value.
class ASRConfig {
public:
    using Fields = ASRConfigFields;

    // Longer than any audio 64-bit sample counts can address (some 5.8e14 s at 16 kHz), so no gap reaches it,
    // yet its count of 80-ms frames still fits 64 bits.
    static constexpr double kLongestSeamGapRepairMinGapSeconds = 1e15;

    // Stores the fields, raising parallelChunkConcurrency below 1 to 1 and seamGapRepairMinGapSeconds below
    // 0.5 (or NaN) to 0.5, and lowering it above kLongestSeamGapRepairMinGapSeconds (infinity included) to
    // that. Never fails.
    explicit ASRConfig(Fields fields = {});
    static const ASRConfig& defaults();

    int sampleRate() const { return fields_.sampleRate; }
    const TdtConfig& tdtConfig() const { return fields_.tdtConfig; }
    int encoderHiddenSize() const { return fields_.encoderHiddenSize; }
    int parallelChunkConcurrency() const { return fields_.parallelChunkConcurrency; }
    bool streamingEnabled() const { return fields_.streamingEnabled; }
    std::int64_t streamingThreshold() const { return fields_.streamingThreshold; }
    const std::optional<bool>& melChunkContextOverride() const { return fields_.melChunkContextOverride; }
    bool dualDecodeArbitration() const { return fields_.dualDecodeArbitration; }
    bool seamGapRepair() const { return fields_.seamGapRepair; }
    double seamGapRepairMinGapSeconds() const { return fields_.seamGapRepairMinGapSeconds; }
    // The override when present, otherwise true.
    bool melChunkContext() const { return fields_.melChunkContextOverride.value_or(true); }

    const Fields& fields() const { return fields_; }

private:
    Fields fields_;
};

} // namespace corvenna
