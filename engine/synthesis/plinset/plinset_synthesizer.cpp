#include "engine/synthesis/plinset/plinset_synthesizer.h"

#include "engine/foundation/gaussian_noise.h"
#include "engine/foundation/number_text.h"
#include "engine/synthesis/plinset/plinset_constants.h"
#include "engine/synthesis/plinset/plinset_error.h"
#include "platform/error.h"
#include "platform/host.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace corvenna::PlinsetSynthesizer {
namespace {

namespace neural = platform::neural;
namespace C = PlinsetConstants;

constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ull;
constexpr std::int64_t kMaxIds = 512;
// A chunk's noise (up to 2.4 million values) is drawn on up to this many threads, the same values as on one.
constexpr unsigned kNoiseThreads = 4;

std::string shapeText(const neural::Shape& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        out += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
    return out + "]";
}

std::string floatText(float value) {
    return number_text::shortest(value);
}

template <class T>
neural::MultiArrayPtr array(std::span<const T> values, neural::Shape shape, neural::ElementType type) {
    auto made = neural::MultiArray::make(std::move(shape), type, {.rowMultiple = 1, .zeroFill = false});
    if (!values.empty())
        std::memcpy(made->rawData(), values.data(), values.size_bytes());
    return made;
}

neural::DictionaryFeatureProvider predict(const neural::Model& model,
                                          std::vector<std::pair<std::string, neural::MultiArrayPtr>> inputs) {
    try {
        neural::FeatureMap features;
        for (auto& [name, value] : inputs)
            features.emplace(name, neural::FeatureValue(std::move(value)));
        return model.prediction(neural::DictionaryFeatureProvider(std::move(features)));
    } catch (...) {
        throw PlinsetError::predictionFailed(platform::describe(std::current_exception(), "unknown error"));
    }
}

} // namespace

std::vector<std::int64_t> frameCounts(std::span<const float> durations, float speed) {
    std::vector<std::int64_t> counts;
    counts.reserve(durations.size());
    for (const float duration : durations) {
        const float frames = std::nearbyint(duration / speed);
        if (!std::isfinite(frames) || frames > 4.6e18f)
            throw PlinsetError::predictionFailed("duration " + floatText(duration) + " at speed " +
                                                 floatText(speed) + " is not a frame count");
        counts.push_back(std::max<std::int64_t>(static_cast<std::int64_t>(frames), 1));
    }
    return counts;
}

namespace {

std::int64_t totalFrames(std::span<const std::int64_t> counts) {
    std::int64_t total = 0;
    for (const std::int64_t count : counts)
        total += std::max<std::int64_t>(count, 0);
    return total;
}

// expand() into `out`, which holds channels × Σcounts values; every one of them is written.
void expandInto(std::span<const float> values, std::int64_t channels, std::span<const std::int64_t> counts,
                std::span<float> out) {
    const auto tokens = static_cast<std::int64_t>(counts.size());
    const std::int64_t total = totalFrames(counts);
    for (std::int64_t c = 0; c < channels; ++c) {
        std::int64_t at = c * total;
        for (std::int64_t k = 0; k < tokens; ++k) {
            const std::int64_t count = std::max<std::int64_t>(counts[static_cast<std::size_t>(k)], 0);
            std::fill_n(out.begin() + at, count, values[static_cast<std::size_t>(c * tokens + k)]);
            at += count;
        }
    }
}

// noise() into `out`.
void noiseInto(std::span<float> out, std::uint64_t seed) {
    // The turn is one unit in the last place below the single-precision 2π, as the models were trained with.
    GaussianNoise(seed, kGamma)
        .fillSinglePrecision(out, std::bit_cast<float>(0x40C90FDAu),
                             std::min(platform::host::usableProcessorCount(), kNoiseThreads));
}

// An uninitialised float32 array of that shape, for a caller that writes every value.
neural::MultiArrayPtr floatArray(neural::Shape shape) {
    return neural::MultiArray::make(std::move(shape), neural::ElementType::Float32,
                                    {.rowMultiple = 1, .zeroFill = false});
}

std::span<float> valuesOf(const neural::MultiArrayPtr& array) {
    return {array->data<float>(), static_cast<std::size_t>(array->count())};
}

} // namespace

std::vector<float> expand(std::span<const float> values, std::int64_t channels,
                          std::span<const std::int64_t> counts) {
    std::vector<float> out(static_cast<std::size_t>(channels * totalFrames(counts)));
    expandInto(values, channels, counts, out);
    return out;
}

std::vector<float> noise(std::int64_t count, std::uint64_t seed) {
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    noiseInto(out, seed);
    return out;
}

std::vector<float> readChannelsByTime(const neural::FeatureProvider& outputs, const std::string& name,
                                      std::int64_t channels, std::int64_t time) {
    const auto values = outputs.multiArray(name);
    if (!values)
        throw PlinsetError::predictionFailed("missing output '" + name + "'");
    if (values->type() != neural::ElementType::Float32)
        throw PlinsetError::predictionFailed("output '" + name + "' is not float32");
    const neural::Shape& shape = values->shape();
    if (shape.empty() || shape.back() != time || values->count() != channels * time)
        throw PlinsetError::predictionFailed("output '" + name + "' has shape " + shapeText(shape) +
                                             ", expected " + std::to_string(channels) + "\u00D7" +
                                             std::to_string(time));
    const neural::Strides& strides = values->strides();
    const std::int64_t timeStride = strides.back();
    const std::int64_t channelStride = strides.size() > 1 ? strides[strides.size() - 2] : 0;
    if (channels * time == 0)
        return {};
    const std::int64_t last = channelStride * (channels - 1) + timeStride * (time - 1);
    const auto available = static_cast<std::int64_t>(values->bufferByteCount() / sizeof(float));
    if (channelStride < 0 || timeStride < 0 || last >= available)
        throw PlinsetError::predictionFailed("output '" + name +
                                             "' has strides that reach outside its memory");
    const float* data = values->data<float>();
    if (timeStride == 1 && (channels == 1 || channelStride == time))
        return std::vector<float>(data, data + channels * time);
    std::vector<float> out(static_cast<std::size_t>(channels * time));
    for (std::int64_t c = 0; c < channels; ++c)
        for (std::int64_t t = 0; t < time; ++t)
            out[static_cast<std::size_t>(c * time + t)] = data[channelStride * c + timeStride * t];
    return out;
}

std::vector<float> synthesize(std::span<const std::int32_t> inputIds, float speed, std::uint64_t noiseSeed,
                              const neural::Model& text, const neural::Model& acoustic) {
    const auto n = static_cast<std::int64_t>(inputIds.size());
    if (n < 3 || n > kMaxIds)
        throw PlinsetError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (3..." +
                                                  std::to_string(kMaxIds) + ")");
    if (!(speed > 0))
        throw PlinsetError::inputProcessingFailed("speed must be > 0, got " + floatText(speed));
    const auto textOutputs =
        predict(text, {{"input_ids", array<std::int32_t>(inputIds, {1, n}, neural::ElementType::Int32)}});
    const auto durations = readChannelsByTime(textOutputs, "duration", 1, n);
    const auto prosody = readChannelsByTime(textOutputs, "d", C::prosodyChannels, n);
    const auto textFeatures = readChannelsByTime(textOutputs, "asr_tok", C::textChannels, n);
    const auto counts = frameCounts(durations, speed);
    std::int64_t frames = 0;
    for (const std::int64_t count : counts)
        frames = count > std::numeric_limits<std::int64_t>::max() - frames
                     ? std::numeric_limits<std::int64_t>::max()
                     : frames + count;
    if (frames > C::maxFrames)
        throw PlinsetError::durationOverflow(frames, C::maxFrames);
    // The acoustic model's inputs are written where it reads them.
    const auto en = floatArray({1, C::prosodyChannels, frames});
    expandInto(prosody, C::prosodyChannels, counts, valuesOf(en));
    const auto asr = floatArray({1, C::textChannels, frames});
    expandInto(textFeatures, C::textChannels, counts, valuesOf(asr));
    const std::int64_t samples = frames * C::samplesPerFrame;
    const auto noiseSamples = floatArray({1, 1, samples});
    noiseInto(valuesOf(noiseSamples), noiseSeed);
    const auto acousticOutputs = predict(acoustic, {{"en", en}, {"asr", asr}, {"noise", noiseSamples}});
    auto audio = readChannelsByTime(acousticOutputs, "audio", 1, samples);
    if (!std::all_of(audio.begin(), audio.end(), [](float v) { return std::isfinite(v); }))
        throw PlinsetError::predictionFailed("output 'audio' holds values that are not finite");
    return audio;
}

} // namespace corvenna::PlinsetSynthesizer
