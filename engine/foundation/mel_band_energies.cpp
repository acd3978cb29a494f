#include "engine/foundation/mel_band_energies.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace corvenna {

MelBandEnergies::MelBandEnergies(int nFFT, int hop, std::vector<float> window, std::vector<float> filterBank,
                                 Spectrum spectrum)
    : fft_(nFFT), hop_(hop), nMels_(0), spectrum_(spectrum), window_(std::move(window)),
      filterBank_(std::move(filterBank)) {
    const std::size_t bins = static_cast<std::size_t>(fft_.bins());
    if (hop < 1 || window_.size() != static_cast<std::size_t>(nFFT) || filterBank_.empty() ||
        filterBank_.size() % bins != 0)
        throw std::invalid_argument(
            "Mel band energies need a hop of at least 1, a window of nFFT values and a "
            "filter bank of whole rows of nFFT / 2 + 1 weights.");
    nMels_ = static_cast<int>(filterBank_.size() / bins);
    frame_.resize(static_cast<std::size_t>(nFFT));
    spectrumValues_.resize(bins);
}

std::size_t MelBandEnergies::framesFitting(std::size_t sampleCount) const {
    const std::size_t length = static_cast<std::size_t>(fft_.length());
    return sampleCount < length ? 0 : (sampleCount - length) / static_cast<std::size_t>(hop_) + 1;
}

std::vector<float> MelBandEnergies::compute(std::span<const float> padded, std::size_t frames) {
    if (frames > framesFitting(padded.size()))
        throw std::invalid_argument("The padded signal holds fewer frames than asked for.");
    const std::size_t length = frame_.size(), bins = spectrumValues_.size(),
                      bands = static_cast<std::size_t>(nMels_);
    std::vector<float> energies(frames * bands);
    for (std::size_t j = 0; j < frames; ++j) {
        const float* start = padded.data() + j * static_cast<std::size_t>(hop_);
        for (std::size_t i = 0; i < length; ++i)
            frame_[i] = start[i] * window_[i];
        fft_.powerSpectrum(frame_, spectrumValues_);
        if (spectrum_ == Spectrum::magnitude)
            for (float& value : spectrumValues_)
                value = std::sqrt(value);
        for (std::size_t m = 0; m < bands; ++m) {
            const float* weights = filterBank_.data() + m * bins;
            float sum = 0.0f;
            for (std::size_t k = 0; k < bins; ++k)
                sum += weights[k] * spectrumValues_[k];
            energies[j * bands + m] = sum;
        }
    }
    return energies;
}

} // namespace corvenna
