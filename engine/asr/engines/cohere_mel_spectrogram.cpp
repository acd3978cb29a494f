#include "engine/asr/engines/cohere_mel_spectrogram.h"

#include "engine/foundation/real_fft.h"
#include "engine/foundation/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace corvenna {
namespace {

constexpr float kTwoPi = 6.283185f;
constexpr int kLargestWindow = 1 << 24;
constexpr float kMelLogStep = 0.06875177f; // ln(6.4) / 27
constexpr float kHzPerMel = 66.666664f;    // 200 / 3
constexpr float kTiny = 1e-10f;

float hzToMel(float hz) {
    return hz >= 1000.0f ? 15.0f + std::log(hz / 1000.0f) / kMelLogStep : hz / kHzPerMel;
}

float melToHz(float mel) {
    return mel >= 15.0f ? 1000.0f * std::exp((mel - 15.0f) * kMelLogStep) : mel * kHzPerMel;
}

[[noreturn]] void invalid(const std::string& message) {
    throw std::invalid_argument("Cohere log-mel front end: " + message);
}

std::vector<std::vector<float>> slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin, float fMax) {
    const std::size_t bins = static_cast<std::size_t>(nFFT / 2 + 1);
    std::vector<float> binHz(bins);
    for (std::size_t k = 0; k < bins; ++k)
        binHz[k] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    const float melStep = (melMax - melMin) / static_cast<float>(nMels + 1);
    std::vector<float> pointHz(static_cast<std::size_t>(nMels) + 2);
    for (std::size_t j = 0; j < pointHz.size(); ++j)
        pointHz[j] = melToHz(melMin + static_cast<float>(j) * melStep);

    std::vector<std::vector<float>> filter(static_cast<std::size_t>(nMels), std::vector<float>(bins, 0.0f));
    for (std::size_t m = 0; m < filter.size(); ++m) {
        const float lower = pointHz[m];
        const float centre = pointHz[m + 1];
        const float upper = pointHz[m + 2];
        const float dl = centre - lower <= kTiny ? kTiny : centre - lower;
        const float du = upper - centre <= kTiny ? kTiny : upper - centre;
        const float area = upper - lower <= kTiny ? 2e10f : 2.0f / (upper - lower);
        for (std::size_t k = 0; k < bins; ++k) {
            const float f = binHz[k];
            if (f < lower || f > upper)
                continue;
            const float weight = f <= centre ? (f - lower) / dl : (upper - f) / du;
            filter[m][k] = weight * area;
        }
    }
    return filter;
}

} // namespace

CohereMelSpectrogram::Config CohereMelSpectrogram::Config::defaults() {
    return {16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, std::ldexp(1.0f, -24), 1e-5f};
}

void CohereMelSpectrogram::Config::validate() const {
    if (sampleRate < 1)
        invalid("sampleRate must be at least 1, not " + std::to_string(sampleRate) + ".");
    if (winLength < 2 || winLength > kLargestWindow)
        invalid("winLength must lie between 2 and " + std::to_string(kLargestWindow) + ", not " +
                std::to_string(winLength) + ".");
    if (hopLength < 1)
        invalid("hopLength must be at least 1, not " + std::to_string(hopLength) + ".");
    if (nMels < 1 || nMels > 4096)
        invalid("nMels must lie between 1 and 4096, not " + std::to_string(nMels) + ".");
}

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
    config_.validate();
    while (nFFT_ < config_.winLength)
        nFFT_ *= 2;
    const int win = config_.winLength;
    paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    const std::size_t offset = static_cast<std::size_t>((nFFT_ - win) / 2);
    for (int i = 0; i < win; ++i) {
        paddedWindow_[offset + static_cast<std::size_t>(i)] =
            0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(i) / static_cast<float>(win - 1)));
    }
    melFilter_ = slaneyMelFilter(config_.sampleRate, nFFT_, config_.nMels, config_.fMin, config_.fMax);
    filterSpans_.resize(melFilter_.size());
    for (std::size_t m = 0; m < melFilter_.size(); ++m) {
        const auto& row = melFilter_[m];
        const auto first = std::find_if(row.begin(), row.end(), [](float w) { return w != 0.0f; });
        const auto last = std::find_if(row.rbegin(), row.rend(), [](float w) { return w != 0.0f; });
        if (first != row.end()) {
            filterSpans_[m].first = static_cast<std::size_t>(first - row.begin());
            filterSpans_[m].end = static_cast<std::size_t>(row.rend() - last);
        }
    }
    fft_ = std::make_unique<RealFft>(nFFT_);
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

std::int64_t CohereMelSpectrogram::validFrameCount(std::int64_t samples) const {
    return std::max<std::int64_t>(samples, 0) / config_.hopLength;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const std::size_t n = audio.size();
    const std::size_t half = static_cast<std::size_t>(nFFT_ / 2);
    const std::size_t hop = static_cast<std::size_t>(config_.hopLength);
    const std::size_t frames = n / hop + 1;
    const std::size_t nMels = melFilter_.size();
    if (frames > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(float) / nMels)
        throw std::length_error("Cohere log-mel front end: " + std::to_string(n) +
                                " samples give more frames than memory can hold.");

    // Pre-emphasis into the centre of the zero-padded signal.
    std::vector<float> padded(n + 2 * half, 0.0f);
    if (config_.preemph != 0.0f && n >= 2) {
        padded[half] = audio[0];
        for (std::size_t i = 1; i < n; ++i)
            padded[half + i] = audio[i] - config_.preemph * audio[i - 1];
    } else {
        std::copy(audio.begin(), audio.end(), padded.begin() + static_cast<std::ptrdiff_t>(half));
    }

    Output output;
    output.mel.assign(nMels, std::vector<float>(frames, 0.0f));
    output.validFrames = validFrameCount(static_cast<std::int64_t>(n));
    const std::size_t bins = half + 1;
    std::vector<float> frame(static_cast<std::size_t>(nFFT_));
    std::vector<float> spectrum(bins);
    const bool squared = config_.magPower == 2.0f;
    {
        std::lock_guard lock(fftMutex_);
        for (std::size_t t = 0; t < frames; ++t) {
            vector_ops::multiply(std::span<const float>(padded).subspan(t * hop, frame.size()), paddedWindow_,
                                 frame);
            fft_->powerSpectrum(frame, spectrum);
            if (!squared) {
                for (float& value : spectrum)
                    value = std::pow(std::sqrt(value), config_.magPower);
            }
            for (std::size_t m = 0; m < nMels; ++m) {
                const FilterSpan span = filterSpans_[m];
                const float energy = span.end > span.first
                                         ? vector_ops::dot(std::span<const float>(melFilter_[m])
                                                               .subspan(span.first, span.end - span.first),
                                                           std::span<const float>(spectrum).subspan(
                                                               span.first, span.end - span.first))
                                         : 0.0f;
                output.mel[m][t] = std::log(config_.logZeroGuard + energy);
            }
        }
    }

    const std::size_t valid = static_cast<std::size_t>(output.validFrames);
    for (auto& row : output.mel) {
        if (valid >= 2) {
            double sum = 0;
            for (std::size_t t = 0; t < valid; ++t)
                sum += row[t];
            const double mean = sum / static_cast<double>(valid);
            double squares = 0;
            for (std::size_t t = 0; t < valid; ++t)
                squares += (row[t] - mean) * (row[t] - mean);
            double deviation = std::sqrt(squares / static_cast<double>(valid - 1));
            if (!std::isfinite(deviation))
                deviation = 0;
            const double denominator = static_cast<double>(config_.cmvnEpsilon) + deviation;
            for (std::size_t t = 0; t < valid; ++t)
                row[t] = static_cast<float>((row[t] - mean) / denominator);
        }
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(std::min(valid, row.size())), row.end(), 0.0f);
    }
    return output;
}

CohereMelSpectrogram::FixedWidth CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel,
                                                                     std::int64_t validFrames,
                                                                     std::int64_t fixedFrames) {
    if (mel.empty())
        return {std::move(mel), 0};
    const std::int64_t wanted = std::max<std::int64_t>(fixedFrames, 0);
    FixedWidth result;
    result.featureLength = std::max<std::int64_t>(std::min(validFrames, wanted), 0);
    const std::size_t target = static_cast<std::size_t>(wanted);
    const std::size_t first = mel.front().size();
    if (first > target) {
        for (auto& row : mel) {
            if (row.size() > target)
                row.resize(target);
        }
    } else if (first < target) {
        for (auto& row : mel)
            row.resize(row.size() + (target - first), 0.0f);
    }
    result.mel = std::move(mel);
    return result;
}

} // namespace corvenna
