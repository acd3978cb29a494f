#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace corvenna {

class RealFft;

// The Cohere recogniser's log-mel front end: pre-emphasis, centred zero padding, a symmetric Hann window
// centred in a power-of-two transform, a Slaney mel filter bank, the natural logarithm, and normalisation
// of every mel bin over the frames that carry audio. Immutable after construction; compute may run on
// several threads at once (the transform's scratch is taken in turn).
class CohereMelSpectrogram {
public:
    struct Config {
        int sampleRate = 0;
        int winLength = 0; // at least 2
        int hopLength = 0; // at least 1
        int nMels = 0;
        float fMin = 0;
        float fMax = 0;
        float preemph = 0; // 0 switches pre-emphasis off
        float magPower = 0;
        float logZeroGuard = 0;
        float cmvnEpsilon = 0;

        // The settings that match the Cohere models: 16 kHz, window 400 (transform 512), hop 160, 128 bins
        // from 0 to 8000 Hz, pre-emphasis 0.97, power 2, guard 2^-24, epsilon 1e-5.
        static Config defaults();
        // Throws std::invalid_argument naming the field and its allowed range.
        void validate() const;
    };

    struct Output {
        std::vector<std::vector<float>> mel; // nMels rows of one value per frame
        std::int64_t validFrames = 0;        // leading frames that carry audio
    };

    struct FixedWidth {
        std::vector<std::vector<float>> mel;
        std::int64_t featureLength = 0;
    };

    // Throws std::invalid_argument for a configuration validate() refuses.
    explicit CohereMelSpectrogram(Config config);
    ~CohereMelSpectrogram();
    CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
    CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

    const Config& config() const { return config_; }
    // The smallest power of two not below winLength.
    int nFFT() const { return nFFT_; }
    // The window, centred in nFFT values.
    const std::vector<float>& paddedWindow() const { return paddedWindow_; }
    // nMels rows of nFFT/2 + 1 weights.
    const std::vector<std::vector<float>>& melFilter() const { return melFilter_; }

    // audio.size() / hopLength + 1 frames, of which audio.size() / hopLength are valid (normalised per bin
    // when there are at least two); the rest are 0. Throws std::length_error when the output cannot be held.
    Output compute(std::span<const float> audio) const;

    // max(samples, 0) / hopLength.
    std::int64_t validFrameCount(std::int64_t samples) const;

    // Every row cut or zero-padded to fixedFrames (rows longer than the first are cut too, shorter ones kept
    // as they are when cutting); featureLength = min(validFrames, fixedFrames). No rows: unchanged, 0.
    static FixedWidth padOrTruncate(std::vector<std::vector<float>> mel, std::int64_t validFrames,
                                    std::int64_t fixedFrames);

private:
    struct FilterSpan {
        std::size_t first = 0; // first bin with a non-zero weight
        std::size_t end = 0;   // one past the last
    };

    Config config_;
    int nFFT_ = 1;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    std::vector<FilterSpan> filterSpans_;
    mutable std::mutex fftMutex_;
    std::unique_ptr<RealFft> fft_;
};

} // namespace corvenna
