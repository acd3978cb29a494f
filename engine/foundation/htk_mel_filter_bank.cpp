#include "engine/foundation/htk_mel_filter_bank.h"

#include <cmath>
#include <stdexcept>

namespace corvenna {

template <class Real>
std::vector<float> htkMelFilterBank(int nMels, int nFFT, double sampleRate, double fMin, double fMax) {
    if (nMels < 1 || nFFT < 2 || !(sampleRate > 0) || !(fMin >= 0) || !(fMax > fMin))
        throw std::invalid_argument("A mel filter bank needs at least one band, a transform of at least 2 "
                                    "points, a positive sample rate and 0 <= fMin < fMax.");
    const auto toMel = [](Real hz) { return Real(2595) * std::log10(Real(1) + hz / Real(700)); };
    const Real melMin = toMel(static_cast<Real>(fMin));
    const Real melMax = toMel(static_cast<Real>(fMax));
    std::vector<Real> edges(static_cast<std::size_t>(nMels) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const Real mel = melMin + (melMax - melMin) * (static_cast<Real>(i) / static_cast<Real>(nMels + 1));
        edges[i] = Real(700) * (std::pow(Real(10), mel / Real(2595)) - Real(1));
    }
    const std::size_t bins = static_cast<std::size_t>(nFFT / 2 + 1);
    const Real binWidth = static_cast<Real>(sampleRate) / static_cast<Real>(nFFT);
    std::vector<float> weights(static_cast<std::size_t>(nMels) * bins, 0.0f);
    for (std::size_t band = 0; band < static_cast<std::size_t>(nMels); ++band) {
        const Real lower = edges[band], centre = edges[band + 1], upper = edges[band + 2];
        for (std::size_t k = 0; k < bins; ++k) {
            const Real f = static_cast<Real>(k) * binWidth;
            if (f < lower || f > upper)
                continue;
            Real weight = 0;
            if (f <= centre)
                weight = centre - lower > 0 ? (f - lower) / (centre - lower) : Real(0);
            else
                weight = upper - centre > 0 ? (upper - f) / (upper - centre) : Real(0);
            weights[band * bins + k] = static_cast<float>(weight > 0 ? weight : Real(0));
        }
    }
    return weights;
}

template std::vector<float> htkMelFilterBank<float>(int, int, double, double, double);
template std::vector<float> htkMelFilterBank<double>(int, int, double, double, double);

} // namespace corvenna
