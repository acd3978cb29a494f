#pragma once

#include "engine/synthesis/luxtts/luxtts_constants.h"

#include <cstdint>
#include <vector>

namespace corvenna {

// What a LuxTTS synthesis returns: mono audio at 48 kHz and how it was made.
struct LuxTtsSynthesisResult {
    std::vector<float> samples; // clipped to [-1, 1] per span
    int sampleRate = LuxTtsConstants::outputSampleRate;
    std::int64_t promptFrames = 0;    // mel frames of the prompt that conditioned the first (or only) span
    std::int64_t generatedFrames = 0; // summed over spans
    std::int64_t featuresLength =
        0;                    // one span: its prompt plus generated frames; several: promptFrames + sum
    std::int64_t redraws = 0; // re-draw passes run, summed over spans
    std::int64_t residualPauses = 0; // spurious pauses left in the kept passes, summed over spans

    friend bool operator==(const LuxTtsSynthesisResult&, const LuxTtsSynthesisResult&) = default;
};

} // namespace corvenna
