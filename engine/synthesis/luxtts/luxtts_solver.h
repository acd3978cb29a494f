#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvenna::LuxTtsSolver {

// The arithmetic of LuxTTS flow matching: the duration estimate, the time schedule, the frame-to-token map
// and the step update. Plain functions over values; safe from any thread.

// P + ceil(P / promptTokens × textTokens / speed) in double precision, in that order; none when the
// estimate is not a finite value that fits 64 bits (no prompt tokens, a speed that is zero, negative or
// not a number, or an absurdly small speed).
std::optional<std::int64_t> featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount,
                                           std::int64_t textTokenCount, double speed);
// The same estimate without the prompt frames: the frames to generate.
std::optional<std::int64_t> generatedFrames(std::int64_t promptFrames, std::int64_t promptTokenCount,
                                            std::int64_t textTokenCount, double speed);

// numSteps + 1 times t_i = s·u / ((s − 1)·u + 1), u = i / numSteps.
std::vector<double> timeSteps(int numSteps, double tShift);

// For each of featuresLength frames the token that owns it: a = featuresLength / tokensCount frames per
// token in order, the remaining frames the pad slot tokensCount. Throws LuxTtsError degenerateDuration when
// a < 1; tokensCount must be at least 1.
std::vector<std::int32_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

// The step from x with velocity v: x1 = x + (1 − tCur)·v; the last step gives x1, the others
// (1 − tNext)·(x − tCur·v) + tNext·x1. x and v have equal lengths.
std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur,
                                      double tNext, bool isLast);
// The same in place on 32-bit floats, as the synthesizer runs it.
void anchorEulerUpdateInPlace(std::span<float> x, std::span<const float> v, float tCur, float tNext,
                              bool isLast);

} // namespace corvenna::LuxTtsSolver
