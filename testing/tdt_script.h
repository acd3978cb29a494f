#pragma once

// Audio that carries a script for the tiny Parakeet TDT models (testing/onnx_models/parakeet_tdt.py): every
// 1280-sample frame holds, in its first samples, the token the joint model decides there, its probability and
// duration index, optional top-K alternatives and an echo flag. Speech frames carry a quiet tone in the rest
// of the frame, so that they sound like speech; frames left alone are digital silence (blank). Header-only.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace testing_support {

class TdtScript {
public:
    static constexpr std::int64_t frameSamples = 1280;

    explicit TdtScript(std::int64_t samples) : samples_(static_cast<std::size_t>(samples), 0.0f) {}

    std::int64_t frames() const { return static_cast<std::int64_t>(samples_.size()) / frameSamples; }
    const std::vector<float>& samples() const { return samples_; }
    std::vector<float>& samples() { return samples_; }

    // A tone under frames [from, to): speech to every level measurement, blank to the models.
    TdtScript& speech(std::int64_t from, std::int64_t to, float amplitude = 0.05f) {
        for (std::int64_t frame = std::max<std::int64_t>(from, 0); frame < std::min(to, frames()); ++frame) {
            for (std::int64_t i = 10; i < frameSamples; ++i) {
                const double t = static_cast<double>(frame * frameSamples + i) / 16000.0;
                at(frame, i) = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 220.0 * t));
            }
        }
        return *this;
    }
    // The joint decides `token` at the frame with this probability and duration index.
    TdtScript& token(std::int64_t frame, std::int64_t id, float probability = 0.9f, int durationIndex = 1) {
        at(frame, 0) = static_cast<float>(id + 1) / 8192.0f;
        at(frame, 1) = probability;
        at(frame, 2) = static_cast<float>(durationIndex) / 8.0f;
        return *this;
    }
    // A blank decision with a duration index (0 and 1 both advance one frame).
    TdtScript& blank(std::int64_t frame, int durationIndex, float probability = 0.9f) {
        at(frame, 0) = 0;
        at(frame, 1) = probability;
        at(frame, 2) = static_cast<float>(durationIndex) / 8.0f;
        return *this;
    }
    // Top-K alternatives after the decision (ids; -1 stands for blank) and their probabilities.
    TdtScript& alternatives(std::int64_t frame, const std::vector<std::int64_t>& ids,
                            const std::vector<float>& probabilities) {
        for (std::size_t j = 0; j < 3; ++j) {
            at(frame, 3 + static_cast<std::int64_t>(j)) =
                j < ids.size() && ids[j] >= 0 ? static_cast<float>(ids[j] + 1) / 8192.0f : 0.0f;
            at(frame, 6 + static_cast<std::int64_t>(j)) = j < probabilities.size() ? probabilities[j] : 0.0f;
        }
        return *this;
    }
    // The joint decides, at this frame, the last token the prediction network consumed.
    TdtScript& echo(std::int64_t frame, float probability = 0.9f, int durationIndex = 1) {
        at(frame, 1) = probability;
        at(frame, 2) = static_cast<float>(durationIndex) / 8.0f;
        at(frame, 9) = 1.0f;
        return *this;
    }

    // Tokens every `spacing` frames from frame `at` (duration index 1, blanks between), under a tone that
    // lasts three frames longer; records them as expected. Returns the first frame after the tone.
    std::int64_t sentence(std::int64_t at, const std::vector<std::int64_t>& ids, std::int64_t spacing = 2) {
        std::int64_t frame = at;
        for (const auto id : ids) {
            token(frame, id, 0.9f, 1);
            expectedTokens.push_back(id);
            expectedFrames.push_back(frame);
            frame += spacing;
        }
        const std::int64_t end = frame - spacing + 1 + 3;
        speech(at, end);
        return end;
    }

    std::vector<std::int64_t> expectedTokens;
    std::vector<std::int64_t> expectedFrames;

private:
    float& at(std::int64_t frame, std::int64_t offset) {
        const auto index = frame * frameSamples + offset;
        if (frame < 0 || index >= static_cast<std::int64_t>(samples_.size()))
            throw std::out_of_range("The script has no frame " + std::to_string(frame));
        return samples_[static_cast<std::size_t>(index)];
    }

    std::vector<float> samples_;
};

} // namespace testing_support
