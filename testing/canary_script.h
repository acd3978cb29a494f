#pragma once

// Audio scripts for the tiny Canary sets (testing/onnx_models/canary.py): sample 0 of every 1280-sample frame
// carries a token id as (id + 1) / 8192. Samples 3 to 6 are left to the CTC evidence of testing/ctc_script.h,
// so one recording can carry both. Header-only, for the engine's test programs.

#include <cstdint>
#include <utility>
#include <vector>

namespace testing_support {

inline constexpr std::int64_t kCanaryFrameSamples = 1280;

// The tokens at their frames, written into `samples` (sized to hold them).
inline std::vector<float> canaryScript(std::vector<float> samples,
                                       const std::vector<std::pair<std::int64_t, int>>& framesAndIds) {
    for (const auto& [frame, id] : framesAndIds)
        samples.at(static_cast<std::size_t>(frame * kCanaryFrameSamples)) =
            static_cast<float>(id + 1) / 8192.0f;
    return samples;
}

inline std::vector<float> canaryScript(std::int64_t sampleCount,
                                       const std::vector<std::pair<std::int64_t, int>>& framesAndIds) {
    return canaryScript(std::vector<float>(static_cast<std::size_t>(sampleCount), 0.0f), framesAndIds);
}

} // namespace testing_support
