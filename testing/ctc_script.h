#pragma once

// Audio that carries CTC evidence for the tiny CTC spotter sets (testing/onnx_models/ctc_spotter.py): every
// 1280-sample frame holds, in samples 3 to 6, the column the CTC head favours there, one minus its
// probability, a runner-up column and the runner-up's probability. Samples 0 to 2 stay free for the TDT
// script of testing/tdt_script.h, so one recording can carry a transcript and its CTC evidence. Frames left
// alone are a certain blank. Header-only.

#include <cstdint>
#include <vector>

namespace testing_support {

class CtcScript {
public:
    static constexpr std::int64_t frameSamples = 1280;
    static constexpr std::int64_t blank = 64;
    // The rest of a scripted frame's mass is spread over 63 columns, each far below the spotter's -15.
    static constexpr float kCertain = 0.999999f;

    explicit CtcScript(std::int64_t samples) : samples_(static_cast<std::size_t>(samples), 0.0f) {}
    explicit CtcScript(std::vector<float> samples) : samples_(std::move(samples)) {}

    const std::vector<float>& samples() const { return samples_; }

    // The head favours `column` at the frame with probability p; the runner-up gets q.
    CtcScript& column(std::int64_t frame, std::int64_t id, float p = kCertain, std::int64_t runnerUp = blank,
                      float q = 0.0f) {
        return columnAtSample(frame * frameSamples, id, p, runnerUp, q);
    }
    // The same for the model frame that starts at any sample (chunks of long audio start between frames).
    CtcScript& columnAtSample(std::int64_t sample, std::int64_t id, float p = kCertain,
                              std::int64_t runnerUp = blank, float q = 0.0f) {
        at(sample + 3) = code(id);
        at(sample + 4) = 1.0f - p;
        at(sample + 5) = code(runnerUp);
        at(sample + 6) = q;
        return *this;
    }
    // The columns one after another, one frame each, from `frame` on.
    CtcScript& columns(std::int64_t frame, const std::vector<std::int64_t>& ids, float p = kCertain) {
        for (const auto id : ids)
            column(frame++, id, p);
        return *this;
    }

private:
    static float code(std::int64_t id) { return id == blank ? 0.0f : static_cast<float>(id + 1) / 8192.0f; }
    float& at(std::int64_t sample) { return samples_.at(static_cast<std::size_t>(sample)); }

    std::vector<float> samples_;
};

} // namespace testing_support
