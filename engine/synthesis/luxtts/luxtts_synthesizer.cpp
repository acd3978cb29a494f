#include "engine/synthesis/luxtts/luxtts_synthesizer.h"

#include "engine/foundation/gaussian_noise.h"
#include "engine/foundation/number_text.h"
#include "engine/synthesis/luxtts/luxtts_error.h"
#include "engine/synthesis/luxtts/luxtts_mel_extractor.h"
#include "engine/synthesis/luxtts/luxtts_model_store.h"
#include "engine/synthesis/luxtts/luxtts_solver.h"
#include "platform/neural/feature_provider.h"
#include "platform/neural/multi_array.h"
#include "platform/task.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace corvenna {
namespace {

namespace C = LuxTtsConstants;
namespace neural = platform::neural;

// ln(1e-7) as a 32-bit float: the vocoder's value for columns past the generated frames.
constexpr float kLogMelFloor = -16.118095f;

neural::MultiArrayPtr makeArray(const neural::Shape& shape, neural::ElementType type) {
    try {
        return neural::MultiArray::make(shape, type); // zero-filled
    } catch (const std::exception& error) {
        throw LuxTtsError::inferenceFailed("allocation", error.what());
    }
}

neural::DictionaryFeatureProvider predict(const std::string& stage, const neural::Model& model,
                                          neural::FeatureMap inputs) {
    try {
        return model.prediction(neural::DictionaryFeatureProvider(std::move(inputs)));
    } catch (const std::exception& error) {
        throw LuxTtsError::inferenceFailed(stage, error.what());
    }
}

neural::MultiArrayPtr output(const neural::DictionaryFeatureProvider& outputs, const char* name,
                             const std::string& stage, const std::string& missing) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue())
        throw LuxTtsError::inferenceFailed(stage, missing);
    return value->multiArrayValue();
}

std::string bracketed(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(values[i]);
    return text + "]";
}

// Copies rowCount rows of rowLength values (rows at the second-to-last stride, leading dimensions at 0).
void copyRows(const neural::MultiArray& array, std::span<float> into, std::int64_t rowCount,
              std::int64_t rowLength, const std::string& stage) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    const auto rank = shape.size();
    if (array.type() != neural::ElementType::Float32 || rank < 2 || strides[rank - 1] != 1 ||
        shape[rank - 1] < rowLength || shape[rank - 2] < rowCount)
        throw LuxTtsError::inferenceFailed(
            stage, "unexpected output layout: shape " + bracketed(shape) + " strides " + bracketed(strides) +
                       " dtype " + std::to_string(static_cast<std::int32_t>(array.type())) + " for " +
                       std::to_string(rowCount) + "×" + std::to_string(rowLength) + " read");
    const float* data = array.data<float>();
    const auto rowStride = strides[rank - 2];
    for (std::int64_t row = 0; row < rowCount; ++row)
        std::copy_n(data + row * rowStride, rowLength, into.begin() + row * rowLength);
}

void requireFinite(std::span<const float> values, const std::string& stage, const char* what) {
    if (!std::ranges::all_of(values, [](float value) { return std::isfinite(value); }))
        throw LuxTtsError::inferenceFailed(stage, what);
}

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

} // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store) : store_(std::move(store)) {}

std::vector<float> LuxTtsSynthesizer::initialNoise(std::uint64_t seed, std::size_t count) {
    return GaussianNoise(seed).take(count);
}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(std::span<const std::int64_t> promptTokenIds,
                                                    std::span<const std::int64_t> textTokenIds,
                                                    std::span<const float> promptAudio24k, float speed,
                                                    std::uint64_t seed, std::stop_token stop) const {
    if (promptTokenIds.empty())
        throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty())
        throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (promptAudio24k.empty())
        throw LuxTtsError::invalidPromptAudio("no samples");
    if (!(speed > 0))
        throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + number_text::shortest(speed) + ")");

    // Prompt conditioning: the first 5 s, quiet prompts raised to the target level.
    std::vector<float> prompt(promptAudio24k.begin(),
                              promptAudio24k.begin() +
                                  std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(promptAudio24k.size()),
                                                           C::maxPromptSamples));
    if (!std::ranges::all_of(prompt, [](float sample) { return std::isfinite(sample); }))
        throw LuxTtsError::invalidPromptAudio("prompt audio holds samples that are not finite numbers");
    double squares = 0;
    for (float sample : prompt)
        squares += static_cast<double>(sample) * sample;
    const float level = static_cast<float>(std::sqrt(squares / static_cast<double>(prompt.size())));
    if (!(level > 0))
        throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    if (level < C::targetRms) {
        const float gain = C::targetRms / level;
        for (float& sample : prompt)
            sample *= gain;
    }

    LuxTtsMelExtractor extractor;
    const auto promptMel = extractor.extract(prompt);
    const auto promptFrames = static_cast<std::int64_t>(promptMel.size() / C::nMels);
    if (promptFrames == 0)
        throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

    // Token layout and duration.
    const auto promptCount = static_cast<std::int64_t>(promptTokenIds.size());
    const auto textCount = static_cast<std::int64_t>(textTokenIds.size());
    const std::int64_t n = promptCount + textCount;
    if (n >= C::maxTokens)
        throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(n) + " + pad slot > " +
                                        std::to_string(C::maxTokens));
    const auto estimate = LuxTtsSolver::generatedFrames(promptFrames, promptCount, textCount, speed);
    if (!estimate)
        throw LuxTtsError::inputTooLong("features length estimate at speed " + number_text::shortest(speed) +
                                        " > " + std::to_string(C::maxFrames) +
                                        " frames (shorter text or shorter prompt required)");
    const std::int64_t generated = *estimate;
    const std::int64_t length = promptFrames + generated;
    if (length > C::maxFrames)
        throw LuxTtsError::inputTooLong("features length " + std::to_string(length) + " > " +
                                        std::to_string(C::maxFrames) +
                                        " frames (shorter text or shorter prompt required)");
    if (generated < 2)
        throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(generated) +
                                           " generated frames — text too short");
    const int bucket = generated <= C::vocoderBuckets[0] ? C::vocoderBuckets[0] : C::vocoderBuckets[1];
    if (generated > bucket)
        throw LuxTtsError::inputTooLong("generated frames " + std::to_string(generated) +
                                        " exceed the largest vocoder bucket (" +
                                        std::to_string(C::vocoderBuckets[1]) + ")");

    // Text encoder.
    auto tokens = makeArray({1, C::maxTokens}, neural::ElementType::Int32);
    auto tokenMask = makeArray({1, C::maxTokens}, neural::ElementType::Float32);
    {
        auto* ids = tokens->data<std::int32_t>();
        std::int64_t position = 0;
        for (auto list : {promptTokenIds, textTokenIds}) {
            for (const auto id : list) {
                if (id < std::numeric_limits<std::int32_t>::min() ||
                    id > std::numeric_limits<std::int32_t>::max())
                    throw LuxTtsError::inputTooLong("token id " + std::to_string(id) +
                                                    " outside the 32-bit range");
                ids[position++] = static_cast<std::int32_t>(id);
            }
        }
        std::fill(tokenMask->data<float>() + n, tokenMask->data<float>() + C::maxTokens, 1.0f);
    }
    checkStop(stop);
    const auto encoder = store_->textEncoder();
    const auto encoded = predict("TextEncoder", *encoder, {{"tokens", tokens}, {"padding_mask", tokenMask}});
    std::vector<float> embeddings(static_cast<std::size_t>((n + 1) * C::featDim));
    copyRows(*output(encoded, "token_embeds", "TextEncoder", "no token_embeds"), embeddings, n + 1,
             C::featDim, "TextEncoder");
    const auto index = LuxTtsSolver::tokensIndex(n, length);

    // Decoder inputs, built once; x and t are rewritten for each step.
    const neural::Shape frameShape{1, C::maxFrames, C::featDim};
    auto textCondition = makeArray(frameShape, neural::ElementType::Float32);
    auto speechCondition = makeArray(frameShape, neural::ElementType::Float32);
    auto frameMask = makeArray({1, C::maxFrames}, neural::ElementType::Float32);
    auto x = makeArray(frameShape, neural::ElementType::Float32);
    auto t = makeArray({1}, neural::ElementType::Float32);
    auto guidance = makeArray({1}, neural::ElementType::Float32);
    {
        auto* text = textCondition->data<float>();
        for (std::int64_t f = 0; f < length; ++f)
            std::copy_n(embeddings.begin() + index[static_cast<std::size_t>(f)] * C::featDim, C::featDim,
                        text + f * C::featDim);
        auto* speech = speechCondition->data<float>();
        for (std::int64_t i = 0; i < promptFrames * C::featDim; ++i)
            speech[i] = promptMel[static_cast<std::size_t>(i)] * C::featScale;
        std::fill(frameMask->data<float>() + length, frameMask->data<float>() + C::maxFrames, 1.0f);
        guidance->data<float>()[0] = C::guidanceScale;
    }

    // Flow matching from seeded noise. x: L × 100 values, frame-major.
    std::vector<float> sample = initialNoise(seed, static_cast<std::size_t>(length * C::featDim));
    std::vector<float> velocity(sample.size());
    const auto times = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
    checkStop(stop);
    const auto decoder = store_->fmDecoder();
    for (int c = 1; c <= C::numSteps; ++c) {
        const auto tCur = static_cast<float>(times[static_cast<std::size_t>(c - 1)]);
        const auto tNext = static_cast<float>(times[static_cast<std::size_t>(c)]);
        std::copy(sample.begin(), sample.end(), x->data<float>());
        t->data<float>()[0] = tCur;
        const std::string stage = "FmDecoder step " + std::to_string(c - 1);
        checkStop(stop);
        const auto step = predict(stage, *decoder,
                                  {{"t", t},
                                   {"x", x},
                                   {"text_condition", textCondition},
                                   {"speech_condition", speechCondition},
                                   {"guidance_scale", guidance},
                                   {"padding_mask", frameMask}});
        copyRows(*output(step, "v", stage, "no v output"), velocity, length, C::featDim, stage);
        requireFinite(velocity, stage, "velocity holds values that are not finite numbers");
        LuxTtsSolver::anchorEulerUpdateInPlace(sample, velocity, tCur, tNext, c == C::numSteps);
    }

    // Vocoder: channel-major mel of the bucket's width; generated frame P + j in column j, times 10.
    auto mel = makeArray({1, C::nMels, bucket}, neural::ElementType::Float32);
    {
        auto* values = mel->data<float>();
        std::fill(values, values + C::nMels * bucket, kLogMelFloor);
        for (std::int64_t b = 0; b < C::nMels; ++b)
            for (std::int64_t j = 0; j < generated; ++j)
                values[b * bucket + j] =
                    sample[static_cast<std::size_t>((promptFrames + j) * C::featDim + b)] * 10;
    }
    checkStop(stop);
    const std::string vocoderStage = "Vocoder" + std::to_string(bucket);
    const auto vocoder = store_->vocoder(bucket);
    const auto vocoded = predict(vocoderStage, *vocoder, {{"mel", mel}});
    const auto audio = output(vocoded, "audio", vocoderStage, "no audio output");
    const std::int64_t available = audio->shape().empty() ? audio->count() : audio->shape().back();
    const std::int64_t count =
        std::max<std::int64_t>(0, std::min(available, C::hop48k * generated - C::hop48k));
    LuxTtsSynthesisResult result;
    result.samples.resize(static_cast<std::size_t>(count));
    copyRows(*audio, result.samples, 1, count, vocoderStage);
    requireFinite(result.samples, vocoderStage, "audio holds values that are not finite numbers");
    for (float& value : result.samples) {
        value = std::clamp(value, -1.0f, 1.0f);
        if (level < C::targetRms)
            value *= level / C::targetRms;
    }
    result.promptFrames = promptFrames;
    result.generatedFrames = generated;
    result.featuresLength = length;
    logger_.info("LuxTTS synth: prompt " + std::to_string(promptFrames) + " frames, generated " +
                 std::to_string(generated) + " frames (bucket " + std::to_string(bucket) + "), " +
                 std::to_string(count) + " samples @48kHz");
    return result;
}

} // namespace corvenna
