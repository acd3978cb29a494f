#include "engine/synthesis/styletts2/tonquil_synthesizer.h"

#include "engine/foundation/gaussian_noise.h"
#include "engine/foundation/parallel_blocks.h"
#include "engine/foundation/vector_ops.h"
#include "engine/models/tonquil_constants.h"
#include "engine/synthesis/styletts2/tonquil_error.h"
#include "platform/task.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace corvenna {
namespace {

namespace neural = platform::neural;
using C = TonquilConstants;

// The start state that stands for seed 0.
constexpr std::uint64_t zeroSeedState = 0x9E3779B97F4A7C15ull;

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

neural::DictionaryFeatureProvider predict(const neural::Model& model, neural::FeatureMap inputs) {
    try {
        return model.prediction(neural::DictionaryFeatureProvider(std::move(inputs)));
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw TonquilError::predictionFailed(error.what());
    }
}

// At least `minimum` finite floats of a float16, float32 or float64 output, read in place when it is float32.
neural::FloatView readOutput(const neural::DictionaryFeatureProvider& result, const std::string& name,
                             std::size_t minimum) {
    neural::MultiArrayPtr array = result.multiArray(name);
    if (!array)
        throw TonquilError::predictionFailed("missing output '" + name + "'");
    if (array->type() == neural::ElementType::Int32)
        throw TonquilError::predictionFailed("unsupported dtype for '" + name + "'");
    neural::FloatView values(std::move(array));
    if (values.size() < minimum)
        throw TonquilError::predictionFailed("output '" + name + "' holds " + std::to_string(values.size()) +
                                             " values, fewer than " + std::to_string(minimum));
    if (vector_ops::firstNonFinite(values.values()))
        throw TonquilError::predictionFailed("output '" + name + "' holds a value that is not a number");
    return values;
}

// A float32 array of the shape whose first `ones` values are 1 and the rest 0.
neural::MultiArrayPtr leadingOnes(std::size_t ones, neural::Shape shape) {
    auto array = neural::MultiArray::make(std::move(shape), neural::ElementType::Float32);
    std::fill_n(array->data<float>(), ones, 1.0f);
    return array;
}

} // namespace

TonquilSynthesizer::TonquilSynthesizer(std::shared_ptr<TonquilModelStore> store, TonquilVariant variant)
    : store_(std::move(store)), variant_(variant) {}

void TonquilSynthesizer::edgeFade(std::vector<float>& samples) {
    const std::size_t n = samples.size();
    if (n < 2)
        return;
    const std::size_t edge = static_cast<std::size_t>(C::edgeFadeMs * C::sampleRate / 1000.0);
    const std::size_t length = std::min(n / 2, edge);
    for (std::size_t i = 0; i < length; ++i) {
        const float gain = static_cast<float>(i) / static_cast<float>(length);
        samples[i] *= gain;
        samples[n - 1 - i] *= gain;
    }
}

std::vector<float> TonquilSynthesizer::synthesize(std::span<const std::int32_t> tokens, float noiseScale,
                                                  float speed, std::uint64_t noiseSeed,
                                                  std::stop_token stop) const {
    const Encoded encoded = encode(tokens, speed, stop);
    return render(encoded, drawLatent(encoded, noiseScale, noiseSeed), stop);
}

TonquilSynthesizer::Encoded TonquilSynthesizer::encode(std::span<const std::int32_t> tokens, float speed,
                                                       std::stop_token stop) const {
    const std::size_t n = tokens.size();
    if (n < 1 || n > static_cast<std::size_t>(C::encoderTokens))
        throw TonquilError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..." +
                                                  std::to_string(C::encoderTokens) + ")");
    if (std::isnan(speed) || speed == 0.0f)
        throw TonquilError::inputProcessingFailed("speed " + std::to_string(speed) + " is not usable");
    const std::size_t width = static_cast<std::size_t>(C::encoderTokens);
    const std::size_t channels = static_cast<std::size_t>(C::interChannels(variant_));

    // The encoder on the tokens padded to 512 and their mask.
    auto ids = neural::MultiArray::make({1, C::encoderTokens}, neural::ElementType::Int32);
    std::copy(tokens.begin(), tokens.end(), ids->data<std::int32_t>());
    checkStop(stop);
    const auto encoder = store_->encoder();
    const auto encoded =
        predict(*encoder, {{"tokens", ids}, {"x_mask", leadingOnes(n, {1, 1, C::encoderTokens})}});
    neural::FloatView mean = readOutput(encoded, "m_p", channels * width);
    neural::FloatView logScale = readOutput(encoded, "logs_p", channels * width);
    const neural::FloatView logDuration = readOutput(encoded, "logw", n);

    // Whole frames per token.
    const float rate = 1.0f / speed;
    std::vector<double> durations(n);
    double total = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const float frames = std::ceil(rate * std::exp(logDuration[j]));
        if (!std::isfinite(frames))
            throw TonquilError::inputProcessingFailed("duration of token " + std::to_string(j) +
                                                      " is not a finite number");
        durations[j] = std::max(static_cast<double>(frames), 0.0);
        total += durations[j];
    }
    if (total < 1)
        throw TonquilError::inputProcessingFailed("predicted zero total duration");
    if (total > 9e18) // beyond any frame count
        throw TonquilError::inputProcessingFailed("predicted duration is out of range");
    if (total > C::maxFrames)
        throw TonquilError::durationOverflow(static_cast<std::int64_t>(total), C::maxFrames);
    const int frames = static_cast<int>(total);

    checkStop(stop);
    TonquilModelStore::Synthesizer synthesizer = store_->synthesizer(frames);
    return {std::move(mean), std::move(logScale), std::move(durations), frames, std::move(synthesizer)};
}

neural::MultiArrayPtr TonquilSynthesizer::drawLatent(const Encoded& encoded, float noiseScale,
                                                     std::uint64_t noiseSeed) const {
    const std::size_t n = encoded.durations.size();
    const std::size_t width = static_cast<std::size_t>(C::encoderTokens);
    const std::size_t channels = static_cast<std::size_t>(C::interChannels(variant_));
    const std::size_t bucket = static_cast<std::size_t>(encoded.synthesizer.bucket);
    const int frames = encoded.frames;
    const auto& durations = encoded.durations;
    const auto& mean = encoded.mean;
    const auto& logScale = encoded.logScale;

    // Latent frames from the prior: channel pairs take both normals of one draw, frame after frame, and each
    // spoken token's scales are taken once for all its frames.
    const std::size_t drawsPerFrame = (channels + 1) / 2 * 2;
    std::vector<float> draws(static_cast<std::size_t>(frames) * drawsPerFrame);
    GaussianNoise(noiseSeed, zeroSeedState)
        .fillSinglePrecision(draws, GaussianNoise::twoPi, hostWorkThreads());
    std::vector<float> scale(channels * n);
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t j = 0; j < n; ++j)
            if (durations[j] > 0)
                scale[c * n + j] = std::exp(logScale[c * width + j]);
    std::vector<std::size_t> tokenOfFrame;
    tokenOfFrame.reserve(static_cast<std::size_t>(frames));
    for (std::size_t j = 0; j < n; ++j)
        for (double f = 0; f < durations[j]; ++f)
            tokenOfFrame.push_back(j);
    // [1, channels, bucket], zero after the frames; filled sixteen frames at a time, so that both the draws
    // of those frames and the sixteen values of each channel row stay in the cache.
    auto latent =
        neural::MultiArray::make({1, static_cast<std::int64_t>(channels), static_cast<std::int64_t>(bucket)},
                                 neural::ElementType::Float32, {.zeroFill = false});
    float* latentValues = latent->data<float>();
    for (std::size_t c = 0; c < channels; ++c)
        std::fill(latentValues + c * bucket + tokenOfFrame.size(), latentValues + (c + 1) * bucket, 0.0f);
    constexpr std::size_t tile = 16;
    for (std::size_t start = 0; start < tokenOfFrame.size(); start += tile) {
        const std::size_t end = std::min(tokenOfFrame.size(), start + tile);
        for (std::size_t c = 0; c < channels; ++c) {
            float* row = latentValues + c * bucket;
            for (std::size_t position = start; position < end; ++position) {
                const std::size_t j = tokenOfFrame[position];
                row[position] = mean[c * width + j] +
                                noiseScale * (draws[position * drawsPerFrame + c] * scale[c * n + j]);
            }
        }
    }
    return latent;
}

std::vector<float> TonquilSynthesizer::render(const Encoded& encoded, neural::MultiArrayPtr latent,
                                              std::stop_token stop) const {
    const int frames = encoded.frames;
    const std::size_t bucket = static_cast<std::size_t>(encoded.synthesizer.bucket);
    checkStop(stop);
    const auto output = predict(*encoded.synthesizer.model,
                                {{"z_p", latent},
                                 {"y_mask", leadingOnes(static_cast<std::size_t>(frames),
                                                        {1, 1, static_cast<std::int64_t>(bucket)})}});
    const neural::FloatView produced = readOutput(output, "audio", 0);
    const std::size_t length =
        std::min(produced.size(), static_cast<std::size_t>(frames) * static_cast<std::size_t>(C::hopLength));
    std::vector<float> audio(produced.values().begin(), produced.values().begin() + length);
    edgeFade(audio);
    vector_ops::clamp(audio, -1.0f, 1.0f);
    return audio;
}

} // namespace corvenna
