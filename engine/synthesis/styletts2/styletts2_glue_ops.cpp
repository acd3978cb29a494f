#include "engine/synthesis/styletts2/styletts2_glue_ops.h"

#include "engine/foundation/vector_ops.h"
#include "engine/synthesis/styletts2/styletts2_constants.h"
#include "engine/synthesis/styletts2/styletts2_error.h"

#include <cblas.h>
#include <cmath>
#include <stdexcept>
#include <string>

namespace corvenna {
namespace {

void requireCount(std::size_t count, std::int64_t rows, std::int64_t cols, const char* what) {
    if (rows < 0 || cols < 0 || static_cast<std::int64_t>(count) != rows * cols)
        throw std::invalid_argument(std::string(what) + ": " + std::to_string(count) + " values are not " +
                                    std::to_string(rows) + " × " + std::to_string(cols) + ".");
}

} // namespace

std::vector<int> StyleTTS2GlueOps::roundDurations(const platform::neural::MultiArray& logits) {
    const platform::neural::Shape& shape = logits.shape();
    if (shape.size() != 3)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]",
                                                 platform::neural::describeShape(shape));
    const std::int64_t tokens = shape[1], bins = shape[2];
    std::vector<int> durations;
    durations.reserve(static_cast<std::size_t>(tokens));
    for (std::int64_t i = 0; i < tokens; ++i) {
        float sum = 0.0f;
        for (std::int64_t j = 0; j < bins; ++j)
            sum += 1.0f / (1.0f + std::exp(-static_cast<float>(logits.valueAt({0, i, j}))));
        if (!std::isfinite(sum))
            throw StyleTTS2Error::inferenceFailed(
                "duration_predictor", "duration of token " + std::to_string(i) + " is not a number");
        durations.push_back(std::max(1, static_cast<int>(std::round(sum))));
    }
    return durations;
}

StyleTTS2GlueOps::Alignment StyleTTS2GlueOps::buildAlignmentMatrix(std::span<const int> durations) {
    std::int64_t total = 0;
    for (int duration : durations) {
        if (duration < 0)
            throw std::invalid_argument("A token duration cannot be negative.");
        total += duration;
    }
    if (!vector_ops::fitsInt32(total) ||
        !vector_ops::fitsInt32(total * static_cast<std::int64_t>(durations.size())))
        throw std::invalid_argument("The alignment is too large.");
    Alignment alignment;
    alignment.totalFrames = static_cast<int>(total);
    alignment.matrix.assign(durations.size() * static_cast<std::size_t>(total), 0.0f);
    std::size_t start = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        float* row = alignment.matrix.data() + i * static_cast<std::size_t>(total);
        for (int f = 0; f < durations[i]; ++f)
            row[start + static_cast<std::size_t>(f)] = 1.0f;
        start += static_cast<std::size_t>(durations[i]);
    }
    return alignment;
}

std::vector<float> StyleTTS2GlueOps::matmulAligned(std::span<const float> features, int channels, int realN,
                                                   std::span<const float> alignment, int totalFrames) {
    requireCount(features.size(), channels, realN, "matmulAligned features");
    requireCount(alignment.size(), realN, totalFrames, "matmulAligned alignment");
    std::vector<float> out(static_cast<std::size_t>(channels) * static_cast<std::size_t>(totalFrames), 0.0f);
    if (out.empty() || realN == 0)
        return out;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, channels, totalFrames, realN, 1.0f,
                features.data(), realN, alignment.data(), totalFrames, 0.0f, out.data(), totalFrames);
    return out;
}

std::vector<float> StyleTTS2GlueOps::transposeLast2D(std::span<const float> x, int rows, int cols) {
    requireCount(x.size(), rows, cols, "transposeLast2D");
    std::vector<float> out(x.size());
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r)
        for (std::size_t c = 0; c < static_cast<std::size_t>(cols); ++c)
            out[c * static_cast<std::size_t>(rows) + r] = x[r * static_cast<std::size_t>(cols) + c];
    return out;
}

std::vector<float> StyleTTS2GlueOps::hifiganShift(std::span<const float> x, int channels, int frames) {
    requireCount(x.size(), channels, frames, "hifiganShift");
    std::vector<float> out(x.size());
    const std::size_t length = static_cast<std::size_t>(frames);
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels) && length > 0; ++c) {
        const float* in = x.data() + c * length;
        float* shifted = out.data() + c * length;
        shifted[0] = in[0];
        for (std::size_t t = 1; t < length; ++t)
            shifted[t] = in[t - 1];
    }
    return out;
}

StyleTTS2GlueOps::BlendedStyle StyleTTS2GlueOps::blendStyle(std::span<const float> sPred256,
                                                            std::span<const float> refS256, float alpha,
                                                            float beta) {
    constexpr std::size_t half = StyleTTS2Constants::refSplit;
    if (sPred256.size() != StyleTTS2Constants::styleDim || refS256.size() != StyleTTS2Constants::styleDim)
        throw std::invalid_argument("A style vector holds 256 values.");
    BlendedStyle style{std::vector<float>(half), std::vector<float>(half)};
    for (std::size_t i = 0; i < half; ++i) {
        style.ref128[i] = sPred256[i] * alpha + (1.0f - alpha) * refS256[i];
        style.s128[i] = sPred256[half + i] * beta + (1.0f - beta) * refS256[half + i];
    }
    return style;
}

} // namespace corvenna
