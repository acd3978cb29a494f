#pragma once

#include "platform/neural/multi_array.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// The work between the StyleTTS2 model stages. Matrices are flat, row-major float arrays. A size that breaks
// a function's contract (a count that is not the product of the dimensions) is a programming error:
// std::invalid_argument.
struct StyleTTS2GlueOps {
    // One duration per token from logits [1, T, C]: the sum of the C sigmoids, rounded half away from zero,
    // at least 1. Throws StyleTTS2Error::invalidTensorShape ("duration_logits") for another rank, and
    // StyleTTS2Error::inferenceFailed ("duration_predictor") for a sum that is not a finite number.
    static std::vector<int> roundDurations(const platform::neural::MultiArray& logits);

    struct Alignment {
        std::vector<float> matrix; // durations.size() × totalFrames, 1 where a frame belongs to a token
        int totalFrames = 0;
    };
    static Alignment buildAlignmentMatrix(std::span<const int> durations);

    // features (channels × realN) times alignment (realN × totalFrames): channels × totalFrames.
    static std::vector<float> matmulAligned(std::span<const float> features, int channels, int realN,
                                            std::span<const float> alignment, int totalFrames);
    // out[c × rows + r] = x[r × cols + c].
    static std::vector<float> transposeLast2D(std::span<const float> x, int rows, int cols);
    // Every channel delayed by one frame, its first frame repeated.
    static std::vector<float> hifiganShift(std::span<const float> x, int channels, int frames);

    struct BlendedStyle {
        std::vector<float> ref128; // the acoustic half, for the decoder stages
        std::vector<float> s128;   // the prosodic half, for the duration and F0/energy stages
    };
    // ref128[i] = sPred[i] α + (1 − α) refS[i]; s128[i] = sPred[128 + i] β + (1 − β) refS[128 + i].
    static BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256,
                                   float alpha, float beta);
};

} // namespace corvenna
