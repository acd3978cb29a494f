#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvenna {

// The log-mel frames of a 24 kHz LuxTTS voice prompt: a centred magnitude spectrum (periodic Hann window of
// 1024, hop 256, reflect padding), 100 HTK-scale triangular bands from 0 to 12 kHz without area
// normalisation, a floor of 1e-7 and the natural logarithm. The window and bank are made once per process;
// an extractor serves one caller at a time.
class LuxTtsMelExtractor {
public:
    static constexpr int kNFFT = 1024;
    static constexpr int kHop = 256;
    static constexpr int kNMels = 100;
    static constexpr int kSampleRate = 24000;

    LuxTtsMelExtractor();
    ~LuxTtsMelExtractor();
    LuxTtsMelExtractor(const LuxTtsMelExtractor&) = delete;
    LuxTtsMelExtractor& operator=(const LuxTtsMelExtractor&) = delete;

    // (sampleCount + 128) / 256; 0 below 128 samples.
    static std::int64_t frameCount(std::int64_t sampleCount);

    // frameCount(audio.size()) frames of 100 values, frame-major (band m of frame t at t × 100 + m); none for
    // fewer than 128 samples.
    std::vector<float> extract(std::span<const float> audio);

    // The shared tables: the periodic Hann window (1024 values) and the bank (100 × 513, band-major).
    static const std::vector<float>& window();
    static const std::vector<float>& filterBank();

private:
    struct Energies;
    std::unique_ptr<Energies> energies_;
};

} // namespace corvenna
