#pragma once

#include "engine/voice/vad_segmentation_config.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// A stretch of speech in samples: [start, end).
struct SpeechSampleRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    friend bool operator==(const SpeechSampleRange&, const SpeechSampleRange&) = default;
};

// The speech ranges of a signal of audioLengthSamples samples from the probabilities of its 4096-sample
// blocks (block i starts at sample i × 4096): hysteresis between `speechThreshold` and the configuration's
// silence threshold derived from it, the minimum speech and silence lengths, splits of speech longer than the
// maximum at the best pause seen, and extension of every range by the speech pad (halving gaps shorter than
// two pads), all within 0...audioLengthSamples. One pass over the blocks and one over the ranges; the
// configuration must be valid (VadSegmentationConfig::validate).
std::vector<SpeechSampleRange> detectSpeechSampleRanges(std::span<const float> probabilities,
                                                        std::int64_t audioLengthSamples,
                                                        float speechThreshold,
                                                        const VadSegmentationConfig& config);

} // namespace corvenna
