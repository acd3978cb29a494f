#pragma once

// Audio that carries a script for the tiny streaming recogniser models
// (testing/onnx_models/streaming_asr.py): token code g (14-31) is a sine of amplitude 0.3 between the peaks
// of mel bands 4g+1 and 4g+2, held for whole 80-ms frames, over Gaussian noise. Header-only.

#include "engine/asr/streaming/streaming_asr_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

class StreamingToneScript {
public:
    static constexpr std::int64_t frameSamples = 1280; // 80 ms at 16 kHz

    explicit StreamingToneScript(std::int64_t frames, double sigma = 0.001, unsigned seed = 1)
        : samples_(static_cast<std::size_t>(frames * frameSamples)) {
        std::mt19937 random(seed);
        std::normal_distribution<double> noise(0.0, sigma);
        for (auto& sample : samples_)
            sample = sigma > 0 ? static_cast<float>(noise(random)) : 0.0f;
    }

    // The tone of a code: midway between the filter peaks of bands 4g+1 and 4g+2 of the 128-band front end.
    static double codeFrequency(int code) {
        static const auto mel = corvenna::StreamingAsrUtils::makeMelSpectrogram(128);
        const auto& bank = mel->getFilterbank();
        const auto peak = [&](std::size_t band) {
            const auto& row = bank.at(band);
            return static_cast<double>(std::max_element(row.begin(), row.end()) - row.begin());
        };
        const auto band = static_cast<std::size_t>(4 * code);
        return (peak(band + 1) + peak(band + 2)) / 2.0 * 16000.0 / 512.0;
    }

    // The code's tone over 80-ms frames [frame, frame + count).
    StreamingToneScript& tone(std::int64_t frame, int code, std::int64_t count = 1) {
        if (frame < 0 || (frame + count) * frameSamples > static_cast<std::int64_t>(samples_.size()))
            throw std::out_of_range("The script has no frame " + std::to_string(frame + count - 1));
        const double frequency = codeFrequency(code);
        for (std::int64_t i = frame * frameSamples; i < (frame + count) * frameSamples; ++i) {
            samples_[static_cast<std::size_t>(i)] += static_cast<float>(
                0.3 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 16000));
        }
        return *this;
    }

    // Codes from frame `at`, one 80-ms frame each with `gap` silent frames between; records them as expected.
    // Returns the first frame after the last tone.
    std::int64_t sentence(std::int64_t at, const std::vector<int>& codes, std::int64_t gap = 1) {
        std::int64_t frame = at;
        for (const auto code : codes) {
            tone(frame, code);
            expectedTokens.push_back(code);
            expectedFrames.push_back(frame);
            frame += 1 + gap;
        }
        return frame;
    }

    const std::vector<float>& samples() const { return samples_; }

    std::vector<std::int64_t> expectedTokens;
    std::vector<std::int64_t> expectedFrames; // 80-ms frames

private:
    std::vector<float> samples_;
};

// The text the tiny vocabularies give a token list ("w14 w15").
inline std::string toneText(const std::vector<std::int64_t>& tokens) {
    std::string text;
    for (const auto token : tokens)
        text += (text.empty() ? "w" : " w") + std::to_string(token);
    return text;
}

} // namespace testing_support
