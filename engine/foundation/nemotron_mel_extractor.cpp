#include "engine/foundation/nemotron_mel_extractor.h"

namespace corvenna {

std::shared_ptr<AudioMelSpectrogram> NemotronMelExtractor::makeSpectrogram(int bands) {
    return std::make_shared<AudioMelSpectrogram>(16000, bands, 512, 160, 400,
                                                 AudioMelSpectrogram::defaultPreemph, 1, 5.9604645e-8f,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false);
}

platform::neural::MultiArrayPtr NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    const auto flat = mel->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    const auto frames = flat.numFrames;
    auto array =
        platform::neural::MultiArray::make({1, nMels, frames}, platform::neural::ElementType::Float32);
    auto* destination = array->data<float>();
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        const float* source = flat.mel.data() + frame * nMels;
        for (std::int64_t band = 0; band < nMels; ++band)
            destination[band * frames + frame] = source[band];
    }
    return array;
}

} // namespace corvenna
