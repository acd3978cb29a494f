#pragma once

#include "engine/foundation/audio_mel_spectrogram.h"
#include "platform/neural/multi_array.h"

#include <memory>
#include <span>

namespace corvenna {

// The English Nemotron recogniser's log-mel front end: no normalisation, centred frames.
struct NemotronMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    int nMels = 128;
    int hopLength = 160;

    // Float32 [1, nMels, T] with T = (samples + 112) / 160 + 1, band-major; each chunk's pre-emphasis starts
    // from silence.
    platform::neural::MultiArrayPtr melSpectrogram(std::span<const float> samples) const;
};

} // namespace corvenna
