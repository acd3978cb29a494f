#include "engine/synthesis/luxtts/luxtts_solver.h"

#include "engine/synthesis/luxtts/luxtts_error.h"

#include <cmath>
#include <cstdint>

namespace corvenna::LuxTtsSolver {

std::optional<std::int64_t> generatedFrames(std::int64_t promptFrames, std::int64_t promptTokenCount,
                                            std::int64_t textTokenCount, double speed) {
    const double estimate =
        std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount) *
                  static_cast<double>(textTokenCount) / speed);
    // 2^63 is the first double beyond the 64-bit range.
    if (!std::isfinite(estimate) || estimate >= 9223372036854775808.0 || estimate < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(estimate);
}

std::optional<std::int64_t> featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount,
                                           std::int64_t textTokenCount, double speed) {
    const auto generated = generatedFrames(promptFrames, promptTokenCount, textTokenCount, speed);
    if (!generated || *generated > INT64_MAX - promptFrames)
        return std::nullopt;
    return promptFrames + *generated;
}

std::vector<double> timeSteps(int numSteps, double tShift) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(numSteps) + 1);
    for (int i = 0; i <= numSteps; ++i) {
        const double u = static_cast<double>(i) / numSteps;
        times.push_back(tShift * u / ((tShift - 1) * u + 1));
    }
    return times;
}

std::vector<std::int32_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
    const std::int64_t perToken = tokensCount > 0 ? featuresLength / tokensCount : 0;
    if (perToken < 1)
        throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
    std::vector<std::int32_t> index(static_cast<std::size_t>(featuresLength),
                                    static_cast<std::int32_t>(tokensCount));
    for (std::int64_t token = 0; token < tokensCount; ++token)
        for (std::int64_t frame = token * perToken; frame < (token + 1) * perToken; ++frame)
            index[static_cast<std::size_t>(frame)] = static_cast<std::int32_t>(token);
    return index;
}

std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur,
                                      double tNext, bool isLast) {
    std::vector<double> next(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double clean = x[i] + (1 - tCur) * v[i];
        next[i] = isLast ? clean : (1 - tNext) * (x[i] - tCur * v[i]) + tNext * clean;
    }
    return next;
}

void anchorEulerUpdateInPlace(std::span<float> x, std::span<const float> v, float tCur, float tNext,
                              bool isLast) {
    // x: L × 100 values, frame-major; v the same.
    const float keep = 1 - tCur;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float clean = x[i] + keep * v[i];
        x[i] = isLast ? clean : (1 - tNext) * (x[i] - tCur * v[i]) + tNext * clean;
    }
}

} // namespace corvenna::LuxTtsSolver
