#include "engine/synthesis/styletts2/styletts2_synthesizer.h"

#include "engine/foundation/gaussian_noise.h"
#include "engine/foundation/vector_ops.h"
#include "engine/synthesis/styletts2/styletts2_constants.h"
#include "engine/synthesis/styletts2/styletts2_error.h"
#include "engine/synthesis/styletts2/styletts2_glue_ops.h"
#include "engine/synthesis/styletts2/styletts2_multi_array.h"
#include "platform/task.h"

#include <algorithm>
#include <string>

namespace corvenna {
namespace {

namespace neural = platform::neural;
using Model = neural::Model;
using Shape = neural::Shape;

constexpr std::int64_t decoderChannels = 512; // the decoder front's channels, fixed by the model family

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

neural::DictionaryFeatureProvider predict(const Model& model, neural::FeatureMap inputs,
                                          std::string_view stage) {
    try {
        return model.prediction(neural::DictionaryFeatureProvider(std::move(inputs)));
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw StyleTTS2Error::inferenceFailed(std::string(stage), error.what());
    }
}

// The floats of an output, refused when one is not a number.
std::vector<float> finiteValues(const neural::MultiArray& array, std::string_view stage,
                                std::string_view name) {
    std::vector<float> values = StyleTTS2MultiArray::extractFloats(array);
    if (const auto bad = vector_ops::firstNonFinite(values))
        throw StyleTTS2Error::inferenceFailed(std::string(stage), "output '" + std::string(name) +
                                                                      "' value " + std::to_string(*bad) +
                                                                      " is not a number");
    return values;
}

// The first declared output of a single-output stage.
std::vector<float> singleOutput(const Model& model, const neural::DictionaryFeatureProvider& result,
                                std::string_view stage) {
    const auto& outputs = model.description().outputs;
    const neural::MultiArrayPtr array = outputs.empty() ? nullptr : result.multiArray(outputs.front().name);
    if (!array)
        throw StyleTTS2Error::inferenceFailed(std::string(stage), "no output value");
    return finiteValues(*array, stage, outputs.front().name);
}

// The arrays of a stage with `count` outputs, in ascending name order.
std::vector<neural::MultiArrayPtr> namedOutputs(const Model& model,
                                                const neural::DictionaryFeatureProvider& result,
                                                std::size_t count, std::string_view stage) {
    const auto& outputs = model.description().outputs;
    if (outputs.size() != count)
        throw StyleTTS2Error::inferenceFailed(std::string(stage), "expected " + std::to_string(count) +
                                                                      " outputs, got " +
                                                                      std::to_string(outputs.size()));
    std::vector<std::string> names;
    for (const auto& output : outputs)
        names.push_back(output.name);
    std::sort(names.begin(), names.end());
    std::vector<neural::MultiArrayPtr> arrays;
    for (const std::string& name : names) {
        neural::MultiArrayPtr array = result.multiArray(name);
        if (!array)
            throw StyleTTS2Error::inferenceFailed(std::string(stage), "missing output value(s)");
        arrays.push_back(std::move(array));
    }
    return arrays;
}

// A whole number of rows of `width` values; the row count.
std::size_t rowsOf(const std::vector<float>& values, std::size_t width, std::string_view stage,
                   const std::string& expected) {
    if (width == 0 || values.empty() || values.size() % width != 0)
        throw StyleTTS2Error::invalidTensorShape(std::string(stage), expected,
                                                 std::to_string(values.size()) + " values");
    return values.size() / width;
}

void requireCount(const std::vector<float>& values, std::size_t count, std::string_view stage,
                  const std::string& expected) {
    if (values.size() != count)
        throw StyleTTS2Error::invalidTensorShape(std::string(stage), expected,
                                                 std::to_string(values.size()) + " values");
}

neural::FeatureMap features(std::initializer_list<std::pair<const char*, neural::MultiArrayPtr>> entries) {
    neural::FeatureMap map;
    for (const auto& [name, array] : entries)
        map.emplace(name, array);
    return map;
}

} // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store)
    : logger_("StyleTTS2Synthesizer"), store_(std::move(store)) {}

int StyleTTS2Synthesizer::paddedLength(int tokenCount) {
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens)
        return StyleTTS2Constants::defaultBertTokens;
    return StyleTTS2ModelStore::resolveBucket(tokenCount);
}

std::vector<float> StyleTTS2Synthesizer::synthesize(std::span<const std::int32_t> tokenIds,
                                                    std::span<const float> referenceMel,
                                                    int referenceMelFrames, float alpha, float beta,
                                                    std::uint64_t noiseSeed, std::stop_token stop) const {
    using C = StyleTTS2Constants;
    if (tokenIds.size() > static_cast<std::size_t>(C::bucketTokenSizes.back()))
        throw StyleTTS2Error::noBucketAvailable(static_cast<std::int64_t>(tokenIds.size()));
    const int realN = static_cast<int>(tokenIds.size());
    if (realN == 0)
        throw StyleTTS2Error::invalidTensorShape("tokens", "[1, N] with N >= 1", "[1, 0]");
    const int paddedT = paddedLength(realN);
    if (referenceMelFrames < 1 || referenceMel.size() != static_cast<std::size_t>(C::melNMels) *
                                                             static_cast<std::size_t>(referenceMelFrames))
        throw StyleTTS2Error::invalidTensorShape("ref_encoder.mel",
                                                 "80 × " + std::to_string(referenceMelFrames) +
                                                     " values with at least one frame",
                                                 std::to_string(referenceMel.size()) + " values");
    const std::size_t n = static_cast<std::size_t>(realN), padded = static_cast<std::size_t>(paddedT);

    // Text encoder: the ids as given.
    checkStop(stop);
    const auto textEncoder = store_->textEncoder();
    const auto textOut = predict(
        *textEncoder,
        features({{"tokens", StyleTTS2MultiArray::makeInt32(tokenIds, {1, realN})},
                  {"input_lengths", StyleTTS2MultiArray::makeInt32(std::vector<std::int32_t>{realN}, {1})},
                  {"text_mask", StyleTTS2MultiArray::makeFloat32(std::vector<float>(n, 0.0f), {1, realN})}}),
        "text_encoder");
    const std::vector<float> tEn = singleOutput(*textEncoder, textOut, "text_encoder");
    const std::size_t asrChannels = rowsOf(tEn, n, "text_encoder", "[1, C, " + std::to_string(realN) + "]");

    // BERT over the padded ids.
    checkStop(stop);
    std::vector<std::int32_t> paddedIds(tokenIds.begin(), tokenIds.end());
    paddedIds.resize(padded, 0);
    std::vector<std::int32_t> mask(padded, 0);
    std::fill_n(mask.begin(), n, 1);
    const auto bert = store_->bertModel(realN, stop);
    checkStop(stop);
    const auto bertOut =
        predict(*bert,
                features({{"tokens", StyleTTS2MultiArray::makeInt32(paddedIds, {1, paddedT})},
                          {"attention_mask", StyleTTS2MultiArray::makeInt32(mask, {1, paddedT})}}),
                "bert");
    const auto bertArrays = namedOutputs(*bert, bertOut, 2, "bert");
    const std::vector<float> bertDur = finiteValues(*bertArrays[0], "bert", "bert_dur");
    const std::size_t bertDurChannels =
        rowsOf(bertDur, padded, "bert", "[1, " + std::to_string(paddedT) + ", C]");
    const Shape& dEnShape = bertArrays[1]->shape();
    if (dEnShape.size() != 3 || dEnShape[2] != paddedT || dEnShape[1] < 1)
        throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]",
                                                 neural::describeShape(dEnShape));
    const std::vector<float> dEnPadded = finiteValues(*bertArrays[1], "bert", "d_en");
    const std::size_t dEnChannels = static_cast<std::size_t>(dEnShape[1]);
    requireCount(dEnPadded, dEnChannels * padded, "bert.d_en", neural::describeShape(dEnShape));
    std::vector<float> dEn(dEnChannels * n);
    for (std::size_t c = 0; c < dEnChannels; ++c)
        std::copy_n(dEnPadded.begin() + static_cast<std::ptrdiff_t>(c * padded), n,
                    dEn.begin() + static_cast<std::ptrdiff_t>(c * n));

    // Reference encoder.
    checkStop(stop);
    const auto refEncoder = store_->refEncoder();
    const auto refOut = predict(
        *refEncoder,
        features({{"mel",
                   StyleTTS2MultiArray::makeFloat32(referenceMel, {1, 1, C::melNMels, referenceMelFrames})}}),
        "ref_encoder");
    const std::vector<float> refS = singleOutput(*refEncoder, refOut, "ref_encoder");
    requireCount(refS, C::styleDim, "ref_encoder", "[1, 256]");

    // The diffusion sampler on seeded noise: 256 values of noise_init, then four blocks of 256.
    checkStop(stop);
    GaussianNoise noise(noiseSeed);
    const std::vector<float> noiseInit = noise.take(256);
    const std::vector<float> noisesAux = noise.take(1024);
    const auto sampler = store_->samplerModel(realN, stop);
    checkStop(stop);
    const auto samplerOut = predict(
        *sampler,
        features({{"noise_init", StyleTTS2MultiArray::makeFloat32(noiseInit, {1, 1, 256})},
                  {"noises_aux", StyleTTS2MultiArray::makeFloat32(noisesAux, {4, 1, 1, 256})},
                  {"embedding", StyleTTS2MultiArray::makeFloat32(
                                    bertDur, {1, paddedT, static_cast<std::int64_t>(bertDurChannels)})},
                  {"features", StyleTTS2MultiArray::makeFloat32(refS, {1, C::styleDim})}}),
        "fused_diffusion_sampler");
    const std::vector<float> sPred = singleOutput(*sampler, samplerOut, "fused_diffusion_sampler");
    requireCount(sPred, C::styleDim, "fused_diffusion_sampler", "[1, 256]");
    const StyleTTS2GlueOps::BlendedStyle style = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);

    // Durations and the alignment of tokens to frames.
    checkStop(stop);
    const auto durationPredictor = store_->durationPredictor();
    const auto durationOut = predict(
        *durationPredictor,
        features({{"d_en",
                   StyleTTS2MultiArray::makeFloat32(dEn, {1, static_cast<std::int64_t>(dEnChannels), realN})},
                  {"s", StyleTTS2MultiArray::makeFloat32(style.s128, {1, C::refSplit})},
                  {"text_mask", StyleTTS2MultiArray::makeFloat32(std::vector<float>(n, 0.0f), {1, realN})}}),
        "duration_predictor");
    const auto durationArrays = namedOutputs(*durationPredictor, durationOut, 2, "duration_predictor");
    const std::vector<float> d = finiteValues(*durationArrays[0], "duration_predictor", "d");
    const std::size_t enChannels =
        rowsOf(d, n, "duration_predictor", "[1, " + std::to_string(realN) + ", C]");
    const std::vector<int> durations = StyleTTS2GlueOps::roundDurations(*durationArrays[1]);
    if (durations.size() != n)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(realN) + ", C]",
                                                 neural::describeShape(durationArrays[1]->shape()));
    const StyleTTS2GlueOps::Alignment alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    const int totalFrames = alignment.totalFrames;
    logger_.info("StyleTTS2 alignment: " + std::to_string(realN) + " tokens → " +
                 std::to_string(totalFrames) + " frames");

    const std::vector<float> dChannelMajor =
        StyleTTS2GlueOps::transposeLast2D(d, realN, static_cast<int>(enChannels));
    std::vector<float> en = StyleTTS2GlueOps::matmulAligned(dChannelMajor, static_cast<int>(enChannels),
                                                            realN, alignment.matrix, totalFrames);
    std::vector<float> asr = StyleTTS2GlueOps::matmulAligned(tEn, static_cast<int>(asrChannels), realN,
                                                             alignment.matrix, totalFrames);
    if (C::applyHifiganAsrShift) {
        en = StyleTTS2GlueOps::hifiganShift(en, static_cast<int>(enChannels), totalFrames);
        asr = StyleTTS2GlueOps::hifiganShift(asr, static_cast<int>(asrChannels), totalFrames);
    }

    // F0, noise and harmonic source.
    checkStop(stop);
    const auto f0Model = store_->fusedF0nHarSource();
    const auto f0Out =
        predict(*f0Model,
                features({{"en", StyleTTS2MultiArray::makeFloat32(
                                     en, {1, static_cast<std::int64_t>(enChannels), totalFrames})},
                          {"s", StyleTTS2MultiArray::makeFloat32(style.s128, {1, C::refSplit})}}),
                "fused_f0n_har_source");
    const auto f0Arrays = namedOutputs(*f0Model, f0Out, 3, "fused_f0n_har_source");
    const std::vector<float> f0 = finiteValues(*f0Arrays[0], "fused_f0n_har_source", "f0");
    const std::vector<float> nCurve = finiteValues(*f0Arrays[1], "fused_f0n_har_source", "n");
    const std::vector<float> har = finiteValues(*f0Arrays[2], "fused_f0n_har_source", "har");

    // The decoder front and the upsampler.
    checkStop(stop);
    const auto decoderPre = store_->decoderPre();
    const auto preOut = predict(
        *decoderPre,
        features(
            {{"asr", StyleTTS2MultiArray::makeFloat32(
                         asr, {1, static_cast<std::int64_t>(asrChannels), totalFrames})},
             {"f0_pred", StyleTTS2MultiArray::makeFloat32(f0, {1, static_cast<std::int64_t>(f0.size())})},
             {"n_pred",
              StyleTTS2MultiArray::makeFloat32(nCurve, {1, static_cast<std::int64_t>(nCurve.size())})},
             {"ref", StyleTTS2MultiArray::makeFloat32(style.ref128, {1, C::refSplit})}}),
        "decoder_pre");
    const std::vector<float> xPre = singleOutput(*decoderPre, preOut, "decoder_pre");
    requireCount(xPre, static_cast<std::size_t>(decoderChannels) * 2 * static_cast<std::size_t>(totalFrames),
                 "decoder_pre", "[1, 512, " + std::to_string(2 * totalFrames) + "]");

    checkStop(stop);
    const auto upsample = store_->decoderUpsample();
    const auto upsampleOut = predict(
        *upsample,
        features({{"x_pre", StyleTTS2MultiArray::makeFloat32(
                                xPre, {1, decoderChannels, 2 * static_cast<std::int64_t>(totalFrames)})},
                  {"ref", StyleTTS2MultiArray::makeFloat32(style.ref128, {1, C::refSplit})},
                  {"har_source",
                   StyleTTS2MultiArray::makeFloat32(har, {1, 1, static_cast<std::int64_t>(har.size())})}}),
        "decoder_upsample");
    std::vector<float> audio = singleOutput(*upsample, upsampleOut, "decoder_upsample");

    if (audio.size() < static_cast<std::size_t>(C::tailTrimSamples))
        return {};
    audio.resize(audio.size() - static_cast<std::size_t>(C::tailTrimSamples));
    return audio;
}

} // namespace corvenna
