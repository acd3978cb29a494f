#include "engine/synthesis/kokoro/kokoro_ane_v3_pipeline.h"

#include "engine/synthesis/kokoro/kokoro_ane_v3_arrays.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_error.h"
#include "platform/neural/half.h"
#include "platform/task.h"
#include "platform/uuid.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <set>

namespace corvenna {
namespace {

using platform::neural::ComputeUnits;
using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::Model;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;
using platform::neural::Shape;
namespace fs = std::filesystem;

constexpr std::int64_t hidden = 768;
constexpr std::int64_t samplesPerFrame = 600;
constexpr std::int64_t maxFrames = 2000;

void removeQuietly(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

std::shared_ptr<Model> open(const fs::path& folder, const std::string& name, ComputeUnits units,
                            bool lowPrecision) {
    const auto compiled = folder / (name + ".mlmodelc");
    const auto package = folder / (name + ".mlpackage");
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = lowPrecision;
    std::error_code error;
    if (fs::exists(compiled, error))
        return Model::load(compiled, configuration);
    if (!fs::exists(package, error))
        throw KokoroAneV3Error::missingModel(name);
    fs::path output;
    const auto temporary = fs::path(compiled.string() + "." + platform::Uuid::random().string());
    struct Cleanup {
        const fs::path& temporary;
        const fs::path& output;
        ~Cleanup() {
            removeQuietly(temporary);
            if (!output.empty())
                removeQuietly(output.parent_path()); // the compiler's own fresh folder
        }
    } cleanup{temporary, output};
    output = Model::compileModel(package);
    fs::copy(output, temporary, fs::copy_options::recursive);
    fs::rename(temporary, compiled, error);
    if (error && !fs::exists(compiled))
        throw fs::filesystem_error("Cannot move the compiled model into place", temporary, compiled, error);
    return Model::load(compiled, configuration);
}

bool allFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

MultiArrayPtr f16(const MultiArray& array) {
    return KokoroAneV3Arrays::float16Array(array.shape(), array);
}

MultiArrayPtr f32(const MultiArray& array) {
    return KokoroAneV3Arrays::float32Array(array.shape(), array);
}

MultiArrayPtr required(const DictionaryFeatureProvider& outputs, const char* name) {
    auto array = outputs.multiArray(name);
    if (!array)
        throw KokoroAneV3Error::missingOutput(name);
    return array;
}

// Whether the input's declared shape has a fixed 1 at this dimension.
bool declaresOneAt(const platform::neural::FeatureDescription* input, std::size_t dimension) {
    if (!input || !input->multiArrayConstraint)
        return false;
    const auto& constraint = *input->multiArrayConstraint;
    if (dimension >= constraint.shape.size())
        return false;
    if (!constraint.dimensionRanges.empty())
        return constraint.dimensionRanges[dimension] == std::pair<std::int64_t, std::int64_t>{1, 1};
    return constraint.shape[dimension] == 1;
}

MultiArrayPtr filled(const Shape& shape, ElementType type, float value) {
    auto array = KokoroAneV3Arrays::makeArray(shape, type);
    platform::neural::fill(*array, value);
    return array;
}

} // namespace

KokoroAneV3Pipeline::KokoroAneV3Pipeline(const fs::path& baseDirectory, const fs::path& fastDirectory,
                                         const fs::path& decoderDirectory)
    : source_(fastDirectory / "native-source.json"), albertBuckets_(buckets(fastDirectory, "KokoroAlbert_")),
      decoderBuckets_(buckets(decoderDirectory, "KokoroDecoderPre_")) {
    if (albertBuckets_.empty() || decoderBuckets_.empty())
        throw KokoroAneV3Error::missingModel("Static buckets");
    for (const std::string key :
         {"Albert", "PostAlbert", "Alignment", "Prosody", "Noise", "Vocoder", "Tail"}) {
        const bool v2 = key == "Noise" || key == "Prosody" || key == "Tail";
        const auto units =
            key == "Noise" || key == "Tail" ? ComputeUnits::cpuAndGPU : ComputeUnits::cpuAndNeuralEngine;
        models_[key] = open(baseDirectory, "Kokoro" + key + (v2 ? "_v2" : ""), units, true);
    }
    for (const auto b : albertBuckets_)
        models_["Albert_" + std::to_string(b)] =
            open(fastDirectory, "KokoroAlbert_" + std::to_string(b), ComputeUnits::cpuAndNeuralEngine, false);
    for (const auto b : decoderBuckets_)
        models_["Decoder_" + std::to_string(b)] =
            open(decoderDirectory, "KokoroDecoderPre_" + std::to_string(b), ComputeUnits::cpuAndNeuralEngine,
                 false);
    models_["SourceGenerator"] = open(fastDirectory, "KokoroSourceGenerator", ComputeUnits::cpuAndGPU, false);
}

std::vector<std::int64_t> KokoroAneV3Pipeline::buckets(const fs::path& folder, std::string_view prefix) {
    std::set<std::int64_t> sizes;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto extension = entry.path().extension();
        const auto stem = entry.path().stem().string();
        if ((extension != ".mlpackage" && extension != ".mlmodelc") || !stem.starts_with(prefix))
            continue;
        const std::string_view rest = std::string_view(stem).substr(prefix.size());
        std::int64_t size = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), size);
        if (!rest.empty() && error == std::errc() && end == rest.data() + rest.size())
            sizes.insert(size);
    }
    return {sizes.begin(), sizes.end()};
}

MultiArrayPtr KokoroAneV3Pipeline::resizeTime(const MultiArray& array, std::int64_t length) {
    const auto& shape = array.shape();
    if ((shape.size() != 2 && shape.size() != 3) || shape[0] != 1 || array.type() != ElementType::Float16 ||
        length < 1)
        throw KokoroAneV3Error::invalidInput("Invalid resize shape");
    Shape resized = shape;
    resized.back() = length;
    auto out = KokoroAneV3Arrays::makeArray(resized, ElementType::Float16);
    const std::int64_t rows = shape.size() == 3 ? shape[1] : 1;
    const std::int64_t rowStride = shape.size() == 3 ? array.strides()[1] : 0;
    const std::int64_t lastStride = array.strides().back();
    const std::int64_t kept = std::min(shape.back(), length);
    const auto* from = array.data<platform::neural::Half>();
    auto* to = out->data<platform::neural::Half>();
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t k = 0; k < kept; ++k)
            to[r * length + k] = from[r * rowStride + k * lastStride];
    }
    return out;
}

KokoroAneV3Pipeline::Result KokoroAneV3Pipeline::synthesize(std::span<const std::int32_t> inputIds,
                                                            std::span<const float> style, float speed,
                                                            std::stop_token stop) const {
    const bool idsValid =
        inputIds.size() >= 2 && inputIds.size() <= 512 &&
        std::all_of(inputIds.begin(), inputIds.end(), [](auto id) { return id >= 0 && id <= 177; });
    const bool speedValid = speed >= 0x1p-24F && speed <= 65504.0F;
    if (!idsValid || style.size() != 256 || !allFinite(style) || !speedValid)
        throw KokoroAneV3Error::invalidInput(
            "Expected 2...512 valid tokens, finite 256-value style and positive speed");
    std::lock_guard guard(lock_);
    return run(inputIds, style, speed, stop);
}

KokoroAneV3Pipeline::Result KokoroAneV3Pipeline::run(std::span<const std::int32_t> inputIds,
                                                     std::span<const float> style, float speed,
                                                     const std::stop_token& stop) const {
    Result result;
    const auto predict = [&](const std::string& key, FeatureMap inputs) {
        const auto found = models_.find(key);
        if (found == models_.end())
            throw KokoroAneV3Error::missingModel(key);
        const auto start = std::chrono::steady_clock::now();
        const auto& description = found->second->description();
        for (auto& [name, value] : inputs) {
            const auto* declared = description.input(name);
            const auto& array = value.multiArrayValue();
            if (!declared || !declared->multiArrayConstraint || !array)
                continue;
            const auto type = declared->multiArrayConstraint->dataType;
            if (type == ElementType::Float16 && array->type() != ElementType::Float16)
                value = f16(*array);
            else if (type == ElementType::Float32 && array->type() != ElementType::Float32)
                value = f32(*array);
        }
        if (stop.stop_requested())
            throw platform::CancellationError();
        auto outputs = found->second->prediction(DictionaryFeatureProvider(std::move(inputs)));
        result.timings[key] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return outputs;
    };

    const auto n = static_cast<std::int64_t>(inputIds.size());
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const auto ids = KokoroAneV3Arrays::int32Array({1, n}, inputIds);
    const auto mask = KokoroAneV3Arrays::int32Array({1, n}, ones);
    const auto styleS = KokoroAneV3Arrays::float16Array({1, 128}, style.subspan(128, 128));
    const auto timbre16 = KokoroAneV3Arrays::float16Array({1, 128}, style.subspan(0, 128));
    const std::vector<float> speedValue{speed};
    const auto speed16 = KokoroAneV3Arrays::float16Array({1}, speedValue);

    MultiArrayPtr bertDur;
    const auto bucket =
        std::find_if(albertBuckets_.begin(), albertBuckets_.end(), [&](auto b) { return b >= n; });
    if (bucket != albertBuckets_.end()) {
        const auto b = *bucket;
        std::vector<std::int32_t> paddedIds(static_cast<std::size_t>(b), 0);
        std::vector<std::int32_t> paddedMask(static_cast<std::size_t>(b), 0);
        std::copy(inputIds.begin(), inputIds.end(), paddedIds.begin());
        std::fill_n(paddedMask.begin(), n, 1);
        const auto outputs = predict("Albert_" + std::to_string(b),
                                     {{"input_ids", KokoroAneV3Arrays::int32Array({1, b}, paddedIds)},
                                      {"attention_mask", KokoroAneV3Arrays::int32Array({1, b}, paddedMask)}});
        auto values = KokoroAneV3Arrays::readFloats(*required(outputs, "bert_dur"));
        if (static_cast<std::int64_t>(values.size()) < n * hidden)
            throw KokoroAneV3Error::invalidInput("Invalid encoder output");
        values.resize(static_cast<std::size_t>(n * hidden));
        bertDur = KokoroAneV3Arrays::float16Array({1, n, hidden}, values);
    } else {
        bertDur =
            f16(*required(predict("Albert", {{"input_ids", ids}, {"attention_mask", mask}}), "bert_dur"));
    }

    const auto post = predict("PostAlbert", {{"bert_dur", bertDur},
                                             {"input_ids", ids},
                                             {"attention_mask", mask},
                                             {"style_s", styleS},
                                             {"speed", speed16}});
    const auto durations = KokoroAneV3Arrays::readFloats(*required(post, "duration"));
    if (static_cast<std::int64_t>(durations.size()) != n ||
        !std::all_of(durations.begin(), durations.end(), [](float d) {
            return std::isfinite(d) && d >= 0 && d <= static_cast<float>(maxFrames);
        }))
        throw KokoroAneV3Error::invalidInput("Invalid predicted durations");
    std::int64_t frames = 0;
    for (const float d : durations) {
        const auto rounded = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::round(d)));
        result.predictedDurations.push_back(rounded);
        frames += rounded;
    }
    if (frames < 2 || frames > maxFrames)
        throw KokoroAneV3Error::invalidInput("Audio exceeds 2000-frame limit");
    result.acousticFrames = frames;

    const auto aligned =
        predict("Alignment", {{"pred_dur", KokoroAneV3Arrays::int32Array({1, n}, result.predictedDurations)},
                              {"d", f16(*required(post, "d"))},
                              {"t_en", f16(*required(post, "t_en"))}});
    const auto asr = f16(*required(aligned, "asr"));
    const auto en = f16(*required(aligned, "en"));

    const auto prosody = predict("Prosody", {{"en", en}, {"style_s", styleS}});
    const auto f0 = required(prosody, "F0");
    const auto noiseLevel = required(prosody, "N");
    const auto f0Copy = f16(*f0);
    const auto nCopy = f16(*noiseLevel);

    std::vector<float> samples;
    const auto decoder =
        std::find_if(decoderBuckets_.begin(), decoderBuckets_.end(), [&](auto b) { return b >= frames; });
    MultiArrayPtr xPre;
    if (decoder != decoderBuckets_.end()) {
        const auto b = *decoder;
        result.usedFastVocoder = true;
        const auto start = std::chrono::steady_clock::now();
        const auto pitch = KokoroAneV3Arrays::readFloats(*f0);
        if (static_cast<std::int64_t>(pitch.size()) != 2 * frames)
            throw KokoroAneV3Error::invalidInput("Invalid pitch output");
        const auto spectrum = source_.spectrum(source_.waveform(pitch));
        const auto har = KokoroAneV3Arrays::float32Array({1, 22, 120 * frames + 1}, spectrum);
        result.timings["NativeSource"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

        auto decoderMask = KokoroAneV3Arrays::makeArray({1, 1, b}, ElementType::Float16);
        for (std::int64_t i = 0; i < frames; ++i)
            decoderMask->setValue(i, 1.0);
        const auto decoded =
            predict("Decoder_" + std::to_string(b), {{"asr", resizeTime(*asr, b)},
                                                     {"F0_curve", resizeTime(*f0Copy, 2 * b)},
                                                     {"N_pred", resizeTime(*nCopy, 2 * b)},
                                                     {"style_timbre", timbre16},
                                                     {"mask", decoderMask}});
        const auto features = resizeTime(*f16(*required(decoded, "features")), 2 * frames);

        const auto& generator = *models_.at("SourceGenerator");
        FeatureMap inputs;
        if (generator.description().input("ref_s")) {
            inputs = {{"x_pre", features},
                      {"har", har},
                      {"ref_s", KokoroAneV3Arrays::float32Array({1, 256}, style)},
                      {"mask", filled({1, 1, 2 * frames}, ElementType::Float32, 1)},
                      {"mask_x10", filled({1, 1, 20 * frames}, ElementType::Float32, 1)},
                      {"mask_x60", filled({1, 1, 120 * frames + 1}, ElementType::Float32, 1)}};
        } else {
            inputs = {{"features", features}, {"har", har}, {"style_timbre", timbre16}};
            if (const auto* weights = generator.description().input("weights_x10")) {
                const bool row = declaresOneAt(weights, 1);
                const auto shaped = [&](std::int64_t length) {
                    return row ? Shape{1, 1, length} : Shape{1, length, 1};
                };
                inputs.emplace("weights_x10", filled(shaped(20 * frames), ElementType::Float16, 0x1p-10F));
                inputs.emplace("weights_x60",
                               filled(shaped(120 * frames + 1), ElementType::Float16, 0x1p-10F));
            }
        }
        const auto generated = predict("SourceGenerator", std::move(inputs));
        if (auto audio = generated.multiArray("audio"))
            samples = KokoroAneV3Arrays::readFloats(*audio);
        else if (auto waveform = generated.multiArray("waveform"))
            samples = KokoroAneV3Arrays::readFloats(*waveform);
        else
            xPre = required(generated, "x_pre");
    } else {
        const auto noise = predict(
            "Noise", {{"F0_curve", f32(*f0)},
                      {"style_timbre", KokoroAneV3Arrays::float32Array({1, 128}, style.subspan(0, 128))}});
        const auto source0 = f16(*required(noise, "x_source_0"));
        const auto source1 = f16(*required(noise, "x_source_1"));
        xPre = required(predict("Vocoder", {{"asr", asr},
                                            {"F0_curve", f0Copy},
                                            {"N_pred", nCopy},
                                            {"style_timbre", timbre16},
                                            {"x_source_0", source0},
                                            {"x_source_1", source1}}),
                        "x_pre");
    }
    if (xPre)
        samples = KokoroAneV3Arrays::readFloats(*required(predict("Tail", {{"x_pre", f32(*xPre)}}), "audio"));
    if (static_cast<std::int64_t>(samples.size()) != frames * samplesPerFrame || !allFinite(samples))
        throw KokoroAneV3Error::invalidInput("Invalid audio output");
    result.samples = std::move(samples);
    return result;
}

} // namespace corvenna
