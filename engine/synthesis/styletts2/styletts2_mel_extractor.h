#pragma once

#include "engine/foundation/mel_band_energies.h"

#include <span>
#include <vector>

namespace corvenna {

// The normalised log-mel spectrogram the StyleTTS2 reference encoder takes: centred frames with reflect
// padding of nFFT / 2, a periodic Hann window centred in the frame, the power spectrum, HTK mel bands without
// area normalisation, then (ln(logEpsilon + e) − mean) / std. One owner at a time.
class StyleTTS2MelExtractor {
public:
    struct Result {
        std::vector<float> mel; // nMels × frames, band-major: band m of frame j at m × frames + j
        int frames = 0;
    };

    // Throws std::invalid_argument for sizes the front end cannot use (see MelBandEnergies,
    // htkMelFilterBank).
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean,
                          float std, float logEpsilon);
    // The engine's front end (StyleTTS2Constants).
    static StyleTTS2MelExtractor standard();

    int nMels() const { return energies_.nMels(); }

    // (samples + 2 × (nFFT / 2) − nFFT) / hop + 1 frames; none when the padded audio is shorter than nFFT.
    Result compute(std::span<const float> audio);

private:
    MelBandEnergies energies_;
    float mean_;
    float std_;
    float logEpsilon_;
};

} // namespace corvenna
