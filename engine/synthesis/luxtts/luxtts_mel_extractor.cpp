#include "engine/synthesis/luxtts/luxtts_mel_extractor.h"

#include "engine/foundation/htk_mel_filter_bank.h"
#include "engine/foundation/mel_band_energies.h"
#include "engine/foundation/periodic_hann_window.h"
#include "engine/foundation/reflect_pad.h"
#include "engine/synthesis/luxtts/luxtts_constants.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvenna {

struct LuxTtsMelExtractor::Energies {
    MelBandEnergies bands{kNFFT, kHop, window(), filterBank(), MelBandEnergies::Spectrum::magnitude};
};

LuxTtsMelExtractor::LuxTtsMelExtractor() : energies_(std::make_unique<Energies>()) {}
LuxTtsMelExtractor::~LuxTtsMelExtractor() = default;

const std::vector<float>& LuxTtsMelExtractor::window() {
    static const std::vector<float> table =
        centredPeriodicHannWindow(kNFFT, kNFFT, 2 * std::numbers::pi_v<float>);
    return table;
}

const std::vector<float>& LuxTtsMelExtractor::filterBank() {
    static const std::vector<float> table =
        htkMelFilterBank<double>(kNMels, kNFFT, kSampleRate, 0.0, kSampleRate / 2.0);
    return table;
}

std::int64_t LuxTtsMelExtractor::frameCount(std::int64_t sampleCount) {
    return sampleCount < 128 ? 0 : (sampleCount + kHop / 2) / kHop;
}

std::vector<float> LuxTtsMelExtractor::extract(std::span<const float> audio) {
    const auto frames = static_cast<std::size_t>(frameCount(static_cast<std::int64_t>(audio.size())));
    if (frames == 0)
        return {};
    const auto padded = reflectPad(audio, kNFFT / 2);
    // a / 256 + 1 frames fit in the a + 1024 padded samples, never fewer than frameCount.
    const auto fitting = std::min(frames, energies_->bands.framesFitting(padded.size()));
    auto mel = energies_->bands.compute(padded, fitting);
    for (float& value : mel)
        value = std::log(std::max(value, LuxTtsConstants::logMelFloor));
    mel.resize(frames * kNMels);
    for (std::size_t frame = fitting; frame < frames; ++frame) // repeats the last frame should any be missing
        std::copy_n(mel.begin() + static_cast<std::ptrdiff_t>((fitting - 1) * kNMels), kNMels,
                    mel.begin() + static_cast<std::ptrdiff_t>(frame * kNMels));
    return mel;
}

} // namespace corvenna
