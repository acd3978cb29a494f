#include "engine/synthesis/kokoro/kokoro_ane_synthesizer.h"

#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_arrays.h"
#include "engine/synthesis/kokoro/kokoro_ane_constants.h"
#include "platform/task.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace corvenna::KokoroAneSynthesizer {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

std::string stageName(KokoroAneStage stage) {
    return std::string(platform::toString(stage));
}

DictionaryFeatureProvider predict(KokoroAneStage stage, const KokoroAneStageModels& store, FeatureMap inputs,
                                  double& timing) {
    const auto model = store.model(stage);
    const DictionaryFeatureProvider provider(std::move(inputs));
    const auto start = std::chrono::steady_clock::now();
    try {
        auto outputs = model->prediction(provider);
        timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return outputs;
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        throw KokoroAneError::predictionFailed(stageName(stage), std::current_exception());
    }
}

MultiArrayPtr outputArray(const DictionaryFeatureProvider& outputs, const char* key, KokoroAneStage stage) {
    auto array = outputs.multiArray(key);
    if (!array)
        throw KokoroAneError::unexpectedOutputShape(stageName(stage),
                                                    "MLMultiArray for '" + std::string(key) + "'", "nil");
    return array;
}

MultiArrayPtr rebuild16(const DictionaryFeatureProvider& outputs, const char* key, KokoroAneStage stage) {
    const auto array = outputArray(outputs, key, stage);
    return KokoroAneArrays::float16Array(array->shape(), *array);
}

void requireStyle(std::span<const float> style, const char* name) {
    if (style.size() != 128)
        throw KokoroAneError::invalidVoicePack(std::string(name) + " must be length 128, got " +
                                               std::to_string(style.size()));
}

} // namespace

std::vector<std::int32_t> predictedDurations(std::span<const float> durations) {
    if (!std::all_of(durations.begin(), durations.end(), [](float d) { return std::isfinite(d); }))
        throw KokoroAneError::nonFiniteModelOutput("postAlbert", "duration");
    std::vector<std::int32_t> frames;
    frames.reserve(durations.size());
    for (const float d : durations)
        frames.push_back(static_cast<std::int32_t>(std::clamp<double>(
            std::round(static_cast<double>(d)), 1, KokoroAneConstants::maxAcousticFrames)));
    return frames;
}

KokoroAneSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                    std::span<const float> styleTimbre, float speed,
                                    const KokoroAneStageModels& store, std::stop_token stop) {
    requireStyle(styleS, "style_s");
    requireStyle(styleTimbre, "style_timbre");
    checkStop(stop);

    const auto n = static_cast<std::int64_t>(inputIds.size());
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const auto ids = KokoroAneArrays::int32Array({1, n}, inputIds);
    const auto mask = KokoroAneArrays::int32Array({1, n}, ones);
    const auto style16 = KokoroAneArrays::float16Array({1, 128}, styleS);
    const auto timbre32 = KokoroAneArrays::float32Array({1, 128}, styleTimbre);
    const auto timbre16 = KokoroAneArrays::float16Array({1, 128}, styleTimbre);
    const std::vector<float> speedValue{speed};
    const auto speed16 = KokoroAneArrays::float16Array({1}, speedValue);
    KokoroAneStageTimings timings;

    using S = KokoroAneStage;
    const auto albert =
        predict(S::albert, store, {{"input_ids", ids}, {"attention_mask", mask}}, timings.albert);
    const auto bertDur = rebuild16(albert, "bert_dur", S::albert);
    checkStop(stop);

    const auto post = predict(S::postAlbert, store,
                              {{"bert_dur", bertDur},
                               {"input_ids", ids},
                               {"style_s", style16},
                               {"speed", speed16},
                               {"attention_mask", mask}},
                              timings.postAlbert);
    const auto durations =
        predictedDurations(KokoroAneArrays::readFloats(*outputArray(post, "duration", S::postAlbert)));
    std::int64_t total = 0;
    for (const auto frames : durations)
        total += frames;
    if (total > KokoroAneConstants::maxAcousticFrames)
        throw KokoroAneError::acousticFramesExceedCap(total, KokoroAneConstants::maxAcousticFrames);
    const auto predDur =
        KokoroAneArrays::int32Array({1, static_cast<std::int64_t>(durations.size())}, durations);
    const auto d = rebuild16(post, "d", S::postAlbert);
    const auto tEn = rebuild16(post, "t_en", S::postAlbert);
    checkStop(stop);

    const auto aligned =
        predict(S::alignment, store, {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings.alignment);
    const auto en = rebuild16(aligned, "en", S::alignment);
    const auto asr = rebuild16(aligned, "asr", S::alignment);
    checkStop(stop);

    const auto prosody = predict(S::prosody, store, {{"en", en}, {"style_s", style16}}, timings.prosody);
    const auto f0 = outputArray(prosody, "F0", S::prosody);
    const auto noiseLevel = outputArray(prosody, "N", S::prosody);
    checkStop(stop);
    const auto f0Curve32 = KokoroAneArrays::float32Array(f0->shape(), *f0);

    const auto noise =
        predict(S::noise, store, {{"F0_curve", f0Curve32}, {"style_timbre", timbre32}}, timings.noise);
    checkStop(stop);
    const auto f0Curve16 = KokoroAneArrays::float16Array(f0->shape(), *f0);
    const auto nPred16 = KokoroAneArrays::float16Array(noiseLevel->shape(), *noiseLevel);
    const auto source0 = rebuild16(noise, "x_source_0", S::noise);
    const auto source1 = rebuild16(noise, "x_source_1", S::noise);

    const auto vocoder = predict(S::vocoder, store,
                                 {{"asr", asr},
                                  {"F0_curve", f0Curve16},
                                  {"N_pred", nPred16},
                                  {"x_source_0", source0},
                                  {"x_source_1", source1},
                                  {"style_timbre", timbre16}},
                                 timings.vocoder);
    checkStop(stop);
    const auto xPre = outputArray(vocoder, "x_pre", S::vocoder);
    const auto xPre32 = KokoroAneArrays::float32Array(xPre->shape(), *xPre);

    const auto tail = predict(S::tail, store, {{"x_pre", xPre32}}, timings.tail);
    auto samples = KokoroAneArrays::readFloats(*outputArray(tail, "audio", S::tail));
    if (!std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); }))
        throw KokoroAneError::nonFiniteModelOutput("tail", "audio");

    KokoroAneSynthesisResult result;
    result.samples = std::move(samples);
    result.sampleRate = KokoroAneConstants::sampleRate;
    result.encoderTokens = n;
    result.acousticFrames = total;
    result.inputIds.assign(inputIds.begin(), inputIds.end());
    result.predictedDurations = durations;
    result.timings = timings;
    return result;
}

} // namespace corvenna::KokoroAneSynthesizer
