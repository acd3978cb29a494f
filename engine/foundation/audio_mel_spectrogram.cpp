#include "engine/foundation/audio_mel_spectrogram.h"

#include "engine/foundation/real_fft.h"
#include "engine/foundation/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace corvenna {
namespace {

// One step below the float nearest 2π (bit pattern 0x40C90FDA), as the window has always used.
constexpr float kTwoPi = 6.283185f;
constexpr int kLargestFft = 1 << 24;
constexpr std::int64_t kLargestTable = std::int64_t{1} << 28; // floats

// Slaney's mel scale in 32-bit floats with its exact constants: linear below 1000 Hz (200/3 Hz per mel),
// logarithmic above (ln(6.4)/27 per mel); the break point is 15.000001, not 15.
float hzToMel(float hz) {
    return hz >= 1000.0f ? 15.000001f + std::log(hz / 1000.0f) / 0.068751775f : hz / 66.666664f;
}

float melToHz(float mel) {
    return mel >= 15.000001f ? 1000.0f * std::exp((mel - 15.000001f) * 0.068751775f) : mel * 66.666664f;
}

[[noreturn]] void invalid(const std::string& message) {
    throw std::invalid_argument("Log-mel front end: " + message);
}

// nMels × frames floats, or std::length_error when that cannot be held.
std::size_t outputSize(int nMels, std::int64_t frames) {
    if (frames >
        static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() / sizeof(float)) / nMels)
        throw std::length_error("Log-mel front end: " + std::to_string(frames) + " frames of " +
                                std::to_string(nMels) + " bands cannot be held in memory.");
    return static_cast<std::size_t>(frames) * static_cast<std::size_t>(nMels);
}

} // namespace

AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : sampleRate_(sampleRate), nFFT_(nFFT), hopLength_(hopLength), winLength_(winLength),
      fMax_(static_cast<float>(sampleRate) * 0.5f), preemph_(preemph), logFloor_(logFloor),
      logFloorMode_(logFloorMode), nMels_(nMels), padTo_(padTo < 2 ? 1 : padTo),
      windowPeriodic_(windowPeriodic), bins_(nFFT / 2 + 1) {
    if (sampleRate < 1)
        invalid("the sample rate must be at least 1 Hz, not " + std::to_string(sampleRate) + ".");
    if (nMels < 1)
        invalid("at least one mel band is needed, not " + std::to_string(nMels) + ".");
    if (nFFT < 1 || nFFT > kLargestFft)
        invalid("the transform length must lie between 1 and " + std::to_string(kLargestFft) + ", not " +
                std::to_string(nFFT) + ".");
    if (hopLength < 1)
        invalid("the hop length must be at least 1, not " + std::to_string(hopLength) + ".");
    if (winLength < 0 || winLength > nFFT)
        invalid("the window length " + std::to_string(winLength) +
                " must lie between 0 and the transform length " + std::to_string(nFFT) + ".");
    if (static_cast<std::int64_t>(nMels) * bins_ > kLargestTable)
        invalid(std::to_string(nMels) + " bands of " + std::to_string(bins_) +
                " bins are too large a filter bank.");

    // Hann window: periodic divides by L, symmetric by L − 1 (a symmetric window of one sample is 1).
    hannWindow_.resize(static_cast<std::size_t>(winLength));
    const int divisor = windowPeriodic ? winLength : winLength - 1;
    for (int n = 0; n < winLength; ++n) {
        hannWindow_[static_cast<std::size_t>(n)] =
            divisor == 0
                ? 1.0f
                : 0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(n) / static_cast<float>(divisor)));
    }

    // Mel filter bank: nMels area-normalised triangles between nMels + 2 points equally spaced in mel.
    const float melMin = hzToMel(fMin_);
    const float melMax = hzToMel(fMax_);
    std::vector<float> edges(static_cast<std::size_t>(nMels) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        edges[i] =
            melToHz(melMin + static_cast<float>(i) * (melMax - melMin) / static_cast<float>(nMels + 1));
    }
    melFilterbank_.assign(static_cast<std::size_t>(nMels),
                          std::vector<float>(static_cast<std::size_t>(bins_)));
    melFilterbankFlat_.resize(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins_));
    bandStart_.assign(static_cast<std::size_t>(nMels), 0);
    bandEnd_.assign(static_cast<std::size_t>(nMels), 0);
    for (int i = 0; i < nMels; ++i) {
        const float left = edges[static_cast<std::size_t>(i)];
        const float centre = edges[static_cast<std::size_t>(i) + 1];
        const float right = edges[static_cast<std::size_t>(i) + 2];
        const float scale = 2.0f / (right - left);
        auto& row = melFilterbank_[static_cast<std::size_t>(i)];
        int first = bins_;
        int last = -1;
        for (int k = 0; k < bins_; ++k) {
            const float frequency =
                static_cast<float>(k) * static_cast<float>(sampleRate) / static_cast<float>(nFFT);
            float weight = 0;
            if (left <= frequency && frequency < centre)
                weight = scale * (frequency - left) / (centre - left);
            else if (centre <= frequency && frequency <= right)
                weight = scale * (right - frequency) / (right - centre);
            row[static_cast<std::size_t>(k)] = weight;
            if (weight != 0) {
                first = std::min(first, k);
                last = k;
            }
        }
        std::copy(row.begin(), row.end(),
                  melFilterbankFlat_.begin() + static_cast<std::ptrdiff_t>(i) * bins_);
        bandStart_[static_cast<std::size_t>(i)] = last < 0 ? 0 : first;
        bandEnd_[static_cast<std::size_t>(i)] = last < 0 ? 0 : last + 1;
    }

    fft_ = std::make_unique<RealFft>(nFFT);
    frame_.resize(static_cast<std::size_t>(nFFT));
    powerSpec_.resize(static_cast<std::size_t>(bins_));
    melFrame_.resize(static_cast<std::size_t>(nMels));
}

AudioMelSpectrogram::AudioMelSpectrogram()
    : AudioMelSpectrogram(16000, 128, 512, 160, 400, defaultPreemph, 1, 0x1p-24f, LogFloorMode::additive,
                          false) {}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio,
                                                                 float lastAudioSample) {
    return computeFramed(audio, lastAudioSample, PaddingMode::center, std::nullopt, false, false);
}

AudioMelSpectrogram::FlatResult
AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                           PaddingMode paddingMode,
                                           std::optional<std::int64_t> expectedFrameCount) {
    return computeFramed(audio, lastAudioSample, paddingMode, expectedFrameCount, true, true);
}

void AudioMelSpectrogram::powerSpectrum() {
    fft_->powerSpectrum(frame_, powerSpec_);
}

AudioMelSpectrogram::FlatResult
AudioMelSpectrogram::computeFramed(std::span<const float> audio, float lastAudioSample,
                                   PaddingMode paddingMode, std::optional<std::int64_t> expectedFrameCount,
                                   bool transposed, bool preemphasisOffWhenZero) {
    const auto n = static_cast<std::int64_t>(audio.size());
    const std::int64_t half = nFFT_ / 2;
    const std::int64_t pad = paddingMode == PaddingMode::center ? half : 0;
    // Integer divisions truncate toward zero, so a short prePadded chunk can still make one frame.
    std::int64_t frames = paddingMode == PaddingMode::center
                              ? (n + 2 * half - winLength_) / hopLength_ + 1
                              : std::max<std::int64_t>(0, (n - nFFT_) / hopLength_ + 1);
    if (expectedFrameCount)
        frames = *expectedFrameCount;
    if (frames <= 0 || n == 0)
        return {std::vector<float>(static_cast<std::size_t>(nMels_), 0.0f), 0, 1};
    if (frames > std::numeric_limits<std::int64_t>::max() - padTo_)
        throw std::length_error("Log-mel front end: " + std::to_string(frames) + " frames are too many.");
    const std::int64_t paddedFrames = (frames + padTo_ - 1) / padTo_ * padTo_;
    FlatResult result{std::vector<float>(outputSize(nMels_, paddedFrames), 0.0f), frames, paddedFrames};

    // The signal with its padding, pre-emphasised: y[0] = x[0] − p·last, y[i] = x[i] − p·x[i − 1].
    std::vector<float> padded(static_cast<std::size_t>(n + 2 * pad), padValue_);
    float* signal = padded.data() + pad;
    if (preemphasisOffWhenZero && preemph_ == 0.0f) {
        std::copy(audio.begin(), audio.end(), signal);
    } else {
        signal[0] = audio[0] - preemph_ * lastAudioSample;
        for (std::int64_t i = 1; i < n; ++i)
            signal[i] =
                audio[static_cast<std::size_t>(i)] - preemph_ * audio[static_cast<std::size_t>(i) - 1];
    }

    // Per frame: frame_ is nFFT floats with the winLength-sample window centred in it; powerSpec_ holds
    // nFFT/2 + 1 bins; melFrame_ holds nMels values. Nothing is allocated inside this loop.
    const auto paddedLength = static_cast<std::int64_t>(padded.size());
    const std::int64_t offset = (nFFT_ - winLength_) / 2;
    const std::span<const float> window(hannWindow_);
    const std::span<const float> filterbank(melFilterbankFlat_);
    const std::span<const float> power(powerSpec_);
    for (std::int64_t t = 0; t < frames; ++t) {
        std::fill(frame_.begin(), frame_.end(), 0.0f);
        const std::int64_t start = t * hopLength_ + offset;
        const std::int64_t count = std::min<std::int64_t>(paddedLength - start, winLength_);
        if (count > 0) {
            const auto length = static_cast<std::size_t>(count);
            vector_ops::multiply(std::span<const float>(padded.data() + start, length), window.first(length),
                                 std::span<float>(frame_).subspan(static_cast<std::size_t>(offset), length));
        }
        powerSpectrum();
        for (int i = 0; i < nMels_; ++i) {
            const auto first = static_cast<std::size_t>(bandStart_[static_cast<std::size_t>(i)]);
            const auto width = static_cast<std::size_t>(bandEnd_[static_cast<std::size_t>(i)]) - first;
            const float energy = vector_ops::dot(
                filterbank.subspan(static_cast<std::size_t>(i) * static_cast<std::size_t>(bins_) + first,
                                   width),
                power.subspan(first, width));
            melFrame_[static_cast<std::size_t>(i)] = logFloorMode_ == LogFloorMode::additive
                                                         ? std::log(energy + logFloor_)
                                                         : std::log(std::max(energy, logFloor_));
        }
        if (transposed) {
            std::copy(melFrame_.begin(), melFrame_.end(),
                      result.mel.begin() + static_cast<std::ptrdiff_t>(t * nMels_));
        } else {
            for (int i = 0; i < nMels_; ++i)
                result.mel[static_cast<std::size_t>(i * paddedFrames + t)] =
                    melFrame_[static_cast<std::size_t>(i)];
        }
    }
    return result;
}

AudioMelSpectrogram::BatchResult AudioMelSpectrogram::compute(std::span<const float> audio) const {
    const auto n = static_cast<std::int64_t>(audio.size());
    const std::int64_t frames = (n - winLength_) / hopLength_ + 1;
    if (frames <= 0)
        return {};
    outputSize(nMels_, frames);

    RealFft fft(nFFT_);
    std::vector<std::vector<float>> bands(static_cast<std::size_t>(nMels_),
                                          std::vector<float>(static_cast<std::size_t>(frames)));
    for (std::int64_t t = 0; t < frames; ++t) {
        std::vector<float> frame(static_cast<std::size_t>(nFFT_), 0.0f);
        for (std::int64_t j = 0; j < winLength_; ++j) {
            const std::int64_t at = t * hopLength_ + j;
            if (at < n)
                frame[static_cast<std::size_t>(j)] =
                    audio[static_cast<std::size_t>(at)] * hannWindow_[static_cast<std::size_t>(j)];
        }
        std::vector<float> power(static_cast<std::size_t>(bins_));
        fft.powerSpectrum(frame, power);
        for (std::size_t i = 0; i < bands.size(); ++i) {
            float energy = 0;
            for (std::size_t k = 0; k < power.size(); ++k)
                energy += melFilterbank_[i][k] * power[k];
            bands[i][static_cast<std::size_t>(t)] = logFloorMode_ == LogFloorMode::additive
                                                        ? std::log(energy + logFloor_)
                                                        : std::log(std::max(energy, logFloor_));
        }
    }
    BatchResult result;
    result.mel.push_back(std::move(bands));
    result.melLength = frames;
    return result;
}

} // namespace corvenna
