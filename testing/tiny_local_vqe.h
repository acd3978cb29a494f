#pragma once

// The voice enhancer's tiny models for tests (testing/onnx_models/local_vqe.py): enhanced = mic − 0.5 · ref,
// 256 samples late through the state, for 256 and 4096 samples per call. Header-only.

#include "testing/test_models.h"

#include <cstddef>
#include <filesystem>
#include <random>
#include <vector>

namespace testing_support {

// The repository folder of the tiny enhancer: localvqe-v1.3-4.8M-16ms.mlmodelc (256 samples per call) and
// localvqe-v1.3-4.8M-256ms.mlmodelc (4096).
inline std::filesystem::path tinyLocalVqeFolder() {
    return onnxTestModel("localvqe-enhancer");
}

// Uniform samples in −0.9...0.9, the same for the same seed.
inline std::vector<float> randomSignal(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.9f, 0.9f);
    std::vector<float> samples(count);
    for (auto& sample : samples)
        sample = value(random);
    return samples;
}

// What the tiny enhancer makes of a clip, sample by sample: mic − 0.5 · ref.
inline std::vector<float> tinyEnhancerOutput(const std::vector<float>& mic,
                                             const std::vector<float>& reference) {
    std::vector<float> result(mic.size());
    for (std::size_t i = 0; i < mic.size(); ++i)
        result[i] = mic[i] - 0.5f * reference[i];
    return result;
}

} // namespace testing_support
