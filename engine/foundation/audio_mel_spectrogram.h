#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace corvenna {

class RealFft;

// Log-mel features of mono float audio for the models that expect them. One object per engine, built with
// that model's framing; the window, the Slaney mel filter bank, the FFT plan and every per-frame scratch
// buffer are made once here. Not safe for concurrent calls: the compute operations share the scratch.
class AudioMelSpectrogram {
public:
    enum class PaddingMode {
        center,    // nFFT/2 zeros on each side of the audio before framing
        prePadded, // the caller has padded already
    };
    enum class LogFloorMode {
        additive, // log(x + floor)
        clamped,  // log(max(x, floor))
    };
    static constexpr float defaultPreemph = 0.97f;

    struct FlatResult {
        std::vector<float> mel;
        std::int64_t melLength = 0; // frames computed
        std::int64_t numFrames = 0; // frames in the output, padded to a multiple of padTo
    };
    struct BatchResult {
        std::vector<std::vector<std::vector<float>>> mel; // [1][nMels][frames], or empty without frames
        std::int64_t melLength = 0;
    };

    // 16 kHz, 128 bands from 0 to 8000 Hz, FFT length 512, hop 160, a symmetric Hann window of 400 samples,
    // pre-emphasis 0.97, padTo 1, log floor 2^-24 added before the logarithm.
    AudioMelSpectrogram();
    // Throws std::invalid_argument unless sampleRate ≥ 1, nMels ≥ 1, nFFT ≥ 1, hopLength ≥ 1,
    // 0 ≤ winLength ≤ nFFT and the tables fit in memory. padTo below 2 means 1.
    AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength, float preemph,
                        int padTo, float logFloor, LogFloorMode logFloorMode, bool windowPeriodic);
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
    AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

    // Band-major: band i of frame t at i × numFrames + t. Always center padding. lastAudioSample is the
    // previous chunk's last raw sample, so that pre-emphasis runs on across chunks.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample);

    // Frame-major: band i of frame t at t × nMels + i. An expected frame count replaces the computed one
    // (frames past the audio hold the log floor). Throws std::length_error when the output cannot be sized.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                     PaddingMode paddingMode = PaddingMode::center,
                                     std::optional<std::int64_t> expectedFrameCount = std::nullopt);

    // The plain reference path: no padding, no pre-emphasis, the window at the start of each frame.
    BatchResult compute(std::span<const float> audio) const;

    const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }
    const std::vector<float>& getHannWindow() const { return hannWindow_; }

    int sampleRate() const { return sampleRate_; }
    int nMels() const { return nMels_; }
    int nFFT() const { return nFFT_; }
    int hopLength() const { return hopLength_; }
    int winLength() const { return winLength_; }
    int padTo() const { return padTo_; }

private:
    FlatResult computeFramed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                             std::optional<std::int64_t> expectedFrameCount, bool transposed,
                             bool preemphasisOffWhenZero);
    void powerSpectrum();

    int sampleRate_;
    int nFFT_;
    int hopLength_;
    int winLength_;
    float fMin_ = 0;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    float padValue_ = 0;
    int nMels_;
    int padTo_;
    bool windowPeriodic_;
    int bins_; // nFFT/2 + 1

    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_; // nMels × bins, row-major
    // Each filter is a triangle: only bins [bandStart, bandEnd) of its row can be non-zero.
    std::vector<int> bandStart_;
    std::vector<int> bandEnd_;
    std::unique_ptr<RealFft> fft_;

    // Per-frame scratch, allocated here and reused by every call.
    std::vector<float> frame_;     // nFFT: the windowed frame
    std::vector<float> powerSpec_; // bins
    std::vector<float> melFrame_;  // nMels
};

} // namespace corvenna
