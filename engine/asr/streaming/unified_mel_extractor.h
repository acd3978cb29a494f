#pragma once

#include "engine/foundation/audio_mel_spectrogram.h"
#include "platform/neural/multi_array.h"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace corvenna {

// Log-mel features of one unified-model window, normalised per mel band over the frames that hold audio.
struct UnifiedMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;
    std::int64_t windowSamples = 0; // length of the windows features() receives
    std::int64_t totalFrames = 0;   // windowSamples / hopLength + 1

    // The unified front end (16 kHz, FFT 512, hop 160, symmetric Hann of 400, pre-emphasis 0.97,
    // log(x + 2^-24)) for windows of the given length.
    static UnifiedMelExtractor make(std::int64_t melFeatures, std::int64_t windowSamples);

    // window: windowSamples samples, audio at the front and zeros behind; validCount: the audio's length.
    // Returns ("mel" Float32 [1, nMels, totalFrames], "mel_length" Int32 [1] = min(totalFrames,
    // validCount / hopLength)). Frames past the valid ones are 0.
    std::pair<platform::neural::MultiArrayPtr, platform::neural::MultiArrayPtr>
    features(std::span<const float> window, std::int64_t validCount) const;

    // Frame-major values (frame t, band m at t × nMels + m): each band of the first validFrames frames to
    // zero mean and unit (sample) deviation plus 1e-5; later frames 0. No valid frame: all 0.
    static void normalizePerFeature(std::span<float> values, std::int64_t nMels, std::int64_t frames,
                                    std::int64_t validFrames);
};

} // namespace corvenna
