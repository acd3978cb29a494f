#include "engine/synthesis/styletts2/styletts2_mel_extractor.h"

#include "engine/foundation/htk_mel_filter_bank.h"
#include "engine/foundation/periodic_hann_window.h"
#include "engine/foundation/reflect_pad.h"
#include "engine/synthesis/styletts2/styletts2_constants.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace corvenna {
namespace {

// The model was trained with this single-precision 2π: one unit below the float nearest 2π.
const float windowTwoPi = std::bit_cast<float>(std::uint32_t{0x40C90FDA});

} // namespace

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels,
                                             int filterSampleRate, float mean, float std, float logEpsilon)
    : energies_(nFFT, hopLength, centredPeriodicHannWindow(winLength, nFFT, windowTwoPi),
                htkMelFilterBank<float>(nMels, nFFT, filterSampleRate, 0.0, filterSampleRate * 0.5),
                MelBandEnergies::Spectrum::power),
      mean_(mean), std_(std), logEpsilon_(logEpsilon) {}

StyleTTS2MelExtractor StyleTTS2MelExtractor::standard() {
    using C = StyleTTS2Constants;
    return {C::melNFFT,    C::melWinLength, C::melHopLength, C::melNMels, C::melFilterSampleRate,
            C::melLogMean, C::melLogStd,    C::melLogEpsilon};
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) {
    const std::vector<float> padded = reflectPad(audio, static_cast<std::size_t>(energies_.nFFT() / 2));
    const std::size_t frames = energies_.framesFitting(padded.size());
    const std::vector<float> energies = energies_.compute(padded, frames);
    const std::size_t bands = static_cast<std::size_t>(energies_.nMels());
    Result result;
    result.frames = static_cast<int>(frames);
    result.mel.resize(bands * frames);
    for (std::size_t j = 0; j < frames; ++j)
        for (std::size_t m = 0; m < bands; ++m)
            result.mel[m * frames + j] = (std::log(logEpsilon_ + energies[j * bands + m]) - mean_) / std_;
    return result;
}

} // namespace corvenna
