#pragma once

#include <vector>

namespace corvenna {

// A periodic Hann window of winLength points centred in nFFT zeros (offset (nFFT − winLength) / 2):
// 0.5 × (1 − cos(i × twoPi / winLength)) in single precision. Engines differ in the float they take for 2π,
// so it is given. Throws std::invalid_argument unless 1 ≤ winLength ≤ nFFT.
std::vector<float> centredPeriodicHannWindow(int winLength, int nFFT, float twoPi);

} // namespace corvenna
