#pragma once

#include "engine/foundation/audio_mel_spectrogram.h"
#include "platform/neural/multi_array.h"

#include <memory>
#include <span>

namespace corvenna {

// The Nemotron recognisers' log-mel front end (English and multilingual): no normalisation, centred frames.
struct NemotronMelExtractor {
    // The streaming recognisers' 16-kHz spectrogram: 512-point FFT, 10-ms hop, 25-ms window, additive log
    // floor.
    static std::shared_ptr<AudioMelSpectrogram> makeSpectrogram(int bands);

    std::shared_ptr<AudioMelSpectrogram> mel;
    int nMels = 128;
    int hopLength = 160;

    // Float32 [1, nMels, T] with T = (samples + 112) / 160 + 1, band-major; each chunk's pre-emphasis starts
    // from silence.
    platform::neural::MultiArrayPtr melSpectrogram(std::span<const float> samples) const;
};

} // namespace corvenna
