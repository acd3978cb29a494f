#pragma once

// Audio scripts for the tiny Paraformer and SenseVoice sets (testing/onnx_models/paraformer_sense_voice.py):
// every 960 samples are one feature frame; sample 0 of a frame carries a token id (id/32768), sample 1 a
// firing weight (α/64). A token fills two frames of weight 0.5 inside a burst of noise. Header-only, for the
// engine's test programs.

#include "platform/audio/wav_writer.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

namespace testing_support {

inline constexpr std::size_t kCodeFrameSamples = 960;
inline constexpr double kCodeFrameSeconds = 0.06;

struct CodedToken {
    int id;
    std::size_t frame; // the first of its two frames
};

// `frames` frames of silence with the tokens written in, each with a burst of noise (amplitude 0.2) over its
// two frames.
inline std::vector<float> frameCodeScript(std::size_t frames, const std::vector<CodedToken>& tokens,
                                          unsigned seed = 7) {
    std::vector<float> samples(frames * kCodeFrameSamples, 0.0f);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    for (const auto& token : tokens) {
        for (std::size_t frame = token.frame; frame < token.frame + 2 && frame < frames; ++frame) {
            float* start = samples.data() + frame * kCodeFrameSamples;
            start[0] = static_cast<float>(token.id) / 32768.0f;
            start[1] = 0.5f / 64.0f;
            for (std::size_t i = 2; i < kCodeFrameSamples; ++i)
                start[i] = noise(random);
        }
    }
    return samples;
}

// The samples as a 16-kHz mono WAV file of 32-bit floats; returns the file.
inline std::filesystem::path writeFrameCodeWav(const std::filesystem::path& file,
                                               const std::vector<float>& samples) {
    platform::audio::WavWriter writer(file, 16000, 1, platform::audio::WavSampleFormat::float32);
    writer.write(samples);
    writer.close();
    return file;
}

} // namespace testing_support
