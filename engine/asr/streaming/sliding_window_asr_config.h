#pragma once

#include "engine/asr/batch/asr_config.h"
#include "engine/asr/batch/language.h"
#include "engine/asr/batch/tdt_config.h"

#include <cstdint>
#include <optional>

namespace corvenna {

// The windows of the sliding-window recogniser, in seconds: each window decodes a centre of chunkSeconds
// with leftContextSeconds before it and rightContextSeconds after it; the schedule advances by the centre.
struct SlidingWindowAsrConfig {
    double chunkSeconds = 11.0;
    double hypothesisChunkSeconds = 2.0; // carried with the settings; the schedule does not read it
    double leftContextSeconds = 2.0;
    double rightContextSeconds = 2.0;
    double minContextForConfirmation = 10.0; // seconds of audio received before text may be confirmed
    double confirmationThreshold = 0.85;     // least window confidence for confirmation
    std::optional<TdtConfig> tdtConfig = std::nullopt; // none: TdtConfig::defaults()
    std::optional<Language> language = std::nullopt;   // hint passed with every window

    static SlidingWindowAsrConfig defaults();
    static SlidingWindowAsrConfig streaming();
    // chunkDuration as the centre, hypothesis min(chunkDuration × 0.5, 1.0), the other values as defaults.
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    SlidingWindowAsrConfig applying(TdtConfig config) const;
    SlidingWindowAsrConfig applying(std::optional<Language> hint) const;

    // The longest window in 16 kHz samples: the three durations truncated separately and added.
    std::int64_t windowSamples() const;
    // The batch recogniser's settings: the defaults with this configuration's TDT settings.
    ASRConfig asrConfig() const;

    // Throws SlidingWindowAsrError invalidConfiguration when the window exceeds the model's 15-s input, or
    // when a duration is not finite, is negative, or the centre is shorter than one sample (the schedule
    // could not advance).
    void validate() const;
};

} // namespace corvenna
