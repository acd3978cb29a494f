#pragma once

#include <vector>

namespace corvenna {

// Triangular mel bands on the HTK scale (mel = 2595 log10(1 + f / 700)) between fMin and fMax, with no area
// normalisation: nMels + 2 edges equally spaced in mel, band b rising from edge b to 1 at edge b + 1 and
// falling to 0 at edge b + 2. Bin k of an nFFT-point transform sits at k × sampleRate / nFFT Hz. The result
// is flat, band-major: the weight of band b at bin k is at b × (nFFT / 2 + 1) + k, each in [0, 1]. `Real`
// (float or double) is the precision the edges and weights are worked out in. Throws std::invalid_argument
// unless nMels ≥ 1, nFFT ≥ 2, sampleRate > 0 and 0 ≤ fMin < fMax.
template <class Real>
std::vector<float> htkMelFilterBank(int nMels, int nFFT, double sampleRate, double fMin, double fMax);

} // namespace corvenna
