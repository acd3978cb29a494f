#include "engine/synthesis/kokoro/kokoro_ane_v3_native_source.h"

#include "engine/foundation/data_file.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_error.h"
#include "platform/json.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>

namespace corvenna {
namespace {

constexpr std::size_t samplesPerValue = 300;
constexpr std::size_t harmonics = 9;
constexpr std::size_t bins = 11;
constexpr std::size_t window = 20;
constexpr std::size_t hop = 5;
constexpr std::size_t edge = 10;
constexpr float twoPi = 6.283185F;
constexpr float oneThreeHundredth = 0.0033333334F;

bool allFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

std::vector<float> floats(const platform::Json& document, const char* key) {
    std::vector<float> values;
    for (const auto& value : document.at(key)) {
        if (!value.is_number())
            platform::throwDecodeError(key, "an array of numbers");
        values.push_back(static_cast<float>(value.get<double>()));
    }
    return values;
}

KokoroAneV3NativeSource::Parameters decode(const platform::Json& document) {
    if (!document.is_object())
        platform::throwDecodeError("", "an object");
    for (const char* key : {"linear_weights", "linear_bias", "real_basis", "imag_basis"}) {
        if (!document.contains(key))
            platform::throwDecodeError(key, "a value (the key is required)");
    }
    for (const char* key : {"linear_weights", "real_basis", "imag_basis"}) {
        if (!document.at(key).is_array())
            platform::throwDecodeError(key, "an array of numbers");
    }
    if (!document.at("linear_bias").is_number())
        platform::throwDecodeError("linear_bias", "a number");
    return {floats(document, "linear_weights"), static_cast<float>(document.at("linear_bias").get<double>()),
            floats(document, "real_basis"), floats(document, "imag_basis")};
}

} // namespace

KokoroAneV3NativeSource::KokoroAneV3NativeSource(const std::filesystem::path& parametersFile)
    : KokoroAneV3NativeSource(
          decode(platform::parseJson(readDataFile(parametersFile, "the native source ")))) {}

KokoroAneV3NativeSource::KokoroAneV3NativeSource(Parameters parameters) : parameters_(std::move(parameters)) {
    const auto& p = parameters_;
    if (p.linearWeights.size() != harmonics || p.realBasis.size() != bins * window ||
        p.imagBasis.size() != bins * window || !allFinite(p.linearWeights) || !std::isfinite(p.linearBias) ||
        !allFinite(p.realBasis) || !allFinite(p.imagBasis))
        throw KokoroAneV3Error::invalidInput("Invalid native source parameters");
}

std::vector<float> KokoroAneV3NativeSource::waveform(std::span<const float> f0) const {
    const std::size_t frames = f0.size();
    if (frames < 1 || frames > 4000 || !allFinite(f0))
        throw KokoroAneV3Error::invalidInput("Expected 1...4000 finite F0 frames");
    // The phase at the end of each frame, harmonic after harmonic. A frame's phase step is 300
    // single-precision additions in a row; the frames side by side run as vectors, each keeping that order.
    std::vector<float> framePhases(harmonics * frames);
    std::vector<float> increments(frames);
    std::vector<float> sums(frames);
    for (std::size_t h = 1; h <= harmonics; ++h) {
        for (std::size_t j = 0; j < frames; ++j)
            increments[j] = (f0[j] * static_cast<float>(h)) / 24000.0F;
        std::fill(sums.begin(), sums.end(), 0.0F);
        for (std::size_t k = 0; k < samplesPerValue; ++k) {
            for (std::size_t j = 0; j < frames; ++j)
                sums[j] = increments[j] + sums[j];
        }
        float* const phase = framePhases.data() + (h - 1) * frames;
        double accumulated = 0;
        for (std::size_t j = 0; j < frames; ++j) {
            accumulated += sums[j] / 300.0F;
            phase[j] = (static_cast<float>(accumulated) * twoPi) * 300.0F;
        }
    }
    const auto& weights = parameters_.linearWeights;
    // Unvoiced samples add only the noise floor (their sine is multiplied by zero): one value for all.
    float unvoicedSum = parameters_.linearBias;
    for (std::size_t h = 0; h < harmonics; ++h)
        unvoicedSum = unvoicedSum + weights[h] * (0.033333335F * 0.01F);
    const float unvoiced = std::tanh(unvoicedSum);
    constexpr float voicedNoise = 0.003F * 0.01F;

    const std::size_t count = samplesPerValue * frames;
    std::vector<float> out(count);
    const float last = static_cast<float>(frames - 1);
    for (std::size_t j = 0; j < frames; ++j) {
        float* const frame = out.data() + samplesPerValue * j;
        if (!(f0[j] > 10.0F)) {
            std::fill_n(frame, samplesPerValue, unvoiced);
            continue;
        }
        for (std::size_t k = samplesPerValue * j; k < samplesPerValue * (j + 1); ++k) {
            float position = (static_cast<float>(k) + 0.5F) * oneThreeHundredth - 0.5F;
            position = std::max(0.0F, std::min(position, last));
            const auto i = static_cast<std::size_t>(position);
            const std::size_t next = std::min(i + 1, frames - 1);
            const float fraction = position - static_cast<float>(i);
            float sum = parameters_.linearBias;
            for (std::size_t h = 0; h < harmonics; ++h) {
                const float* const phase = framePhases.data() + h * frames;
                const float sine = std::sin((1 - fraction) * phase[i] + fraction * phase[next]);
                sum = sum + weights[h] * (voicedNoise + sine * 0.1F);
            }
            out[k] = std::tanh(sum);
        }
    }
    return out;
}

std::vector<float> KokoroAneV3NativeSource::spectrum(std::span<const float> waveform) const {
    if (waveform.empty() || !allFinite(waveform))
        throw KokoroAneV3Error::invalidInput("Expected finite nonempty waveform");
    const std::size_t count = waveform.size();
    const std::size_t columns = count / hop + 1;
    std::vector<float> padded(count + 2 * edge);
    std::fill_n(padded.begin(), edge, waveform.front());
    std::copy(waveform.begin(), waveform.end(), padded.begin() + edge);
    std::fill(padded.begin() + static_cast<std::ptrdiff_t>(edge + count), padded.end(), waveform.back());
    // Frames as a 20 x T matrix: A[r][t] = x[r + 5t].
    std::vector<float> frames(window * columns);
    for (std::size_t r = 0; r < window; ++r) {
        for (std::size_t t = 0; t < columns; ++t)
            frames[r * columns + t] = padded[r + hop * t];
    }
    std::vector<float> basis(2 * bins * window);
    std::copy(parameters_.realBasis.begin(), parameters_.realBasis.end(), basis.begin());
    std::copy(parameters_.imagBasis.begin(), parameters_.imagBasis.end(), basis.begin() + bins * window);
    std::vector<float> product(2 * bins * columns);
    // In slices of columns small enough for OpenBLAS to multiply on the calling thread: waking its thread
    // pool for this thin product costs several times the product itself, most of all while the model
    // runtime's threads hold the cores. Each value is the same sum either way.
    constexpr std::size_t slice = 512;
    for (std::size_t first = 0; first < columns; first += slice) {
        const std::size_t width = std::min(slice, columns - first);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(2 * bins),
                    static_cast<int>(width), static_cast<int>(window), 1.0F, basis.data(),
                    static_cast<int>(window), frames.data() + first, static_cast<int>(columns), 0.0F,
                    product.data() + first, static_cast<int>(columns));
    }
    std::vector<float> out(2 * bins * columns);
    // The first and last bins are real: their phase is atan2(+0, re), which is +0 for a non-negative re and
    // the same rounded pi for any negative one.
    static const float halfTurn = std::atan2(0.0F, -1.0F);
    for (const std::size_t v : {std::size_t{0}, bins - 1}) {
        for (std::size_t t = 0; t < columns; ++t) {
            const float re = product[v * columns + t];
            out[v * columns + t] = std::sqrt(re * re + 1e-14F);
            out[(bins + v) * columns + t] =
                std::isnan(re) ? std::atan2(0.0F, re) : (std::signbit(re) ? halfTurn : 0.0F);
        }
    }
    for (std::size_t v = 1; v + 1 < bins; ++v) {
        for (std::size_t t = 0; t < columns; ++t) {
            const float re = product[v * columns + t];
            const float im = product[(bins + v) * columns + t];
            out[v * columns + t] = std::sqrt(re * re + im * im + 1e-14F);
            out[(bins + v) * columns + t] = std::atan2(im, re);
        }
    }
    return out;
}

} // namespace corvenna
