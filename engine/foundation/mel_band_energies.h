#pragma once

#include "engine/foundation/real_fft.h"

#include <cstddef>
#include <span>
#include <vector>

namespace corvenna {

// Mel band energies of the frames of a padded signal, the shared core of the synthesis engines' mel
// extractors: frame j is the nFFT samples from j × hop, multiplied by the window, transformed, reduced to its
// power (|X|²) or magnitude (|X|) spectrum and weighed by a band-major filter bank (nMels × (nFFT / 2 + 1)).
// The window, bank and transform plan are kept; the per-frame buffers are reused, so one object serves one
// caller at a time.
class MelBandEnergies {
public:
    enum class Spectrum { power, magnitude };

    // Throws std::invalid_argument unless the window has nFFT values, the bank a whole number (≥ 1) of rows
    // of nFFT / 2 + 1 weights and hop ≥ 1.
    MelBandEnergies(int nFFT, int hop, std::vector<float> window, std::vector<float> filterBank,
                    Spectrum spectrum);

    int nFFT() const { return fft_.length(); }
    int hop() const { return hop_; }
    int nMels() const { return nMels_; }

    // Frames that fit whole in `sampleCount` padded samples: (sampleCount − nFFT) / hop + 1, or 0.
    std::size_t framesFitting(std::size_t sampleCount) const;

    // Frame-major energies (band m of frame j at j × nMels + m) of the first `frames` frames of `padded`.
    // Throws std::invalid_argument when the frames do not fit in `padded`.
    std::vector<float> compute(std::span<const float> padded, std::size_t frames);

private:
    RealFft fft_;
    int hop_;
    int nMels_;
    Spectrum spectrum_;
    std::vector<float> window_;
    std::vector<float> filterBank_;
    std::vector<float> frame_;
    std::vector<float> spectrumValues_;
};

} // namespace corvenna
