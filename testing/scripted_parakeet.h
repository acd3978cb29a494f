#pragma once

// A Parakeet TDT model set on the scripted back end, for tests that need exact control of every decision: the
// joint model's decision is a C++ function of the frame, the lengths the pass declared and the last token the
// prediction network consumed. Header-only, for the engine's test programs.
//
//   preprocessor  mel [1, 80, N / 160]: channel 0 holds "audio_length", channel 1 the sum of the first 16
//   samples
//                 of the mel frame; mel_length = ceil(audio_length / 160). A fused set's preprocessor gives
//                 the encoder's outputs itself.
//   encoder       encoder [1, H, ceil(T / 8)]: row 0 the frame index, row 1 the audio length, row 2 the mel
//   length
//                 it was given, row 3 mel channel 1 of the frame; encoder_length = ceil(mel_length / 8).
//   decoder       projection (target + 1) / 8192 in all 640 values; h_out = h_in + 1 (it counts the runs);
//                 c_out = c_in.
//   joint         the decision of the function, with top-K lists when it gives them.

#include "engine/asr/batch/asr_models.h"
#include "platform/json.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct ScriptedJointInput {
    std::int64_t frame = 0;
    std::int64_t audioLength = 0; // as the preprocessor was told
    std::int64_t melLength = 0;   // as the encoder was told
    std::int64_t lastTarget = 0;  // the token the prediction network consumed last
    float level = 0;              // sum of the first 16 samples of the frame's first mel frame
};

struct ScriptedJointDecision {
    std::int64_t token = 0;
    float probability = 0.9f;
    std::int32_t durationIndex = 1;
    std::vector<std::int64_t> topKIds = {};
    std::vector<float> topKLogits = {};
};

using ScriptedJoint = std::function<ScriptedJointDecision(const ScriptedJointInput&)>;

struct ScriptedParakeetOptions {
    corvenna::AsrModelVersion version = corvenna::AsrModelVersion::v3;
    std::int64_t hidden = 1024; // encoder width
    // Only the encoder's "mel" input is declared: "mel_length" then comes from the preprocessor's input
    // ("audio_length" serves), to exercise the fallback; or an input nobody provides.
    bool encoderTakesAudioLength = false;
    bool encoderNeedsUnknownInput = false;
    bool timeMajor = false;
    bool recordInputs = false; // calls() then hold copies of every input (the audio too)
};

class ScriptedParakeet {
public:
    using Options = ScriptedParakeetOptions;

    ScriptedParakeet(const std::filesystem::path& folder, ScriptedJoint joint, Options options = {})
        : ScriptedParakeet(folder, std::move(joint), options, defaultVocabulary(options.version)) {}

    ScriptedParakeet(const std::filesystem::path& folder, ScriptedJoint joint, Options options,
                     const corvenna::TokenVocabulary& vocabulary)
        : options_(options), folder_(folder) {
        using namespace platform::neural;
        const std::string base = "scripted-parakeet-" + std::to_string(counter()++);
        const bool fused = options.version == corvenna::AsrModelVersion::tdtCtc110m;
        const auto names =
            corvenna::AsrModels::getModelFileNames(options.version, corvenna::ParakeetEncoderPrecision::int8);
        preprocessor_ =
            add(base + "-pre", "Preprocessor.mlmodelc", fused ? fusedPreprocessor() : preprocessor());
        if (!fused)
            encoder_ = add(base + "-enc", names.encoder, encoder());
        decoder_ = add(base + "-dec", names.decoder, decoder());
        joint_ = add(base + "-joint", names.joint, jointModel(std::move(joint)));
        platform::Json pieces = platform::Json::object();
        for (const auto& [id, piece] : vocabulary)
            pieces[std::to_string(id)] = piece;
        writeFile(folder / names.vocabulary, platform::writeJson(pieces));
    }

    corvenna::AsrModels models() const {
        platform::neural::ModelConfiguration configuration;
        configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
        return corvenna::AsrModels::loadLocal(folder_, options_.version, configuration);
    }

    platform::neural::ScriptedModelRegistration& preprocessorCalls() { return preprocessor_; }
    platform::neural::ScriptedModelRegistration& encoderCalls() { return encoder_; }
    platform::neural::ScriptedModelRegistration& decoderCalls() { return decoder_; }
    platform::neural::ScriptedModelRegistration& jointCalls() { return joint_; }

    // Every id below the blank, as a word-initial piece "▁t<id>".
    static corvenna::TokenVocabulary defaultVocabulary(corvenna::AsrModelVersion version) {
        corvenna::TokenVocabulary vocabulary;
        for (std::int64_t id = 0; id < corvenna::blankId(version); ++id)
            vocabulary[id] = "\u2581t" + std::to_string(id);
        return vocabulary;
    }

private:
    using FeatureMap = platform::neural::FeatureMap;
    using Provider = platform::neural::FeatureProvider;

    static std::atomic<int>& counter() {
        static std::atomic<int> next{0};
        return next;
    }

    static double first(const Provider& inputs, std::string_view name) {
        const auto array = inputs.multiArray(name);
        return array && array->count() > 0 ? array->value(0) : 0.0;
    }

    platform::neural::ScriptedModelRegistration add(const std::string& name, const std::string& file,
                                                    platform::neural::ScriptedModel model) {
        model.recordsInputValues = options_.recordInputs;
        auto registration = platform::neural::registerScriptedModel(name, std::move(model));
        platform::neural::writeScriptedModelFolder(folder_ / file, name);
        return registration;
    }

    // mel [1, 80, T] and its length from the audio.
    static FeatureMap melOf(const Provider& inputs) {
        using namespace platform::neural;
        const auto audio = inputs.multiArray("audio_signal");
        const double length = first(inputs, "audio_length");
        const std::int64_t frames = audio->shape()[1] / 160;
        auto mel = MultiArray::make({1, 80, frames}, ElementType::Float32);
        const float* samples = audio->data<float>();
        for (std::int64_t t = 0; t < frames; ++t) {
            mel->setValueAt({0, 0, t}, length);
            float sum = 0;
            for (std::int64_t i = 0; i < 16; ++i)
                sum += samples[t * 160 + i];
            mel->setValueAt({0, 1, t}, sum);
        }
        auto melLength = MultiArray::make({1}, ElementType::Int32);
        melLength->setValue(0, std::ceil(length / 160));
        return {{"mel", mel}, {"mel_length", melLength}};
    }

    static FeatureMap encode(const Options& options, const platform::neural::MultiArray& mel,
                             double melLength) {
        using namespace platform::neural;
        const std::int64_t frames = (mel.shape()[2] + 7) / 8;
        const std::int64_t hidden = options.hidden;
        auto encoder = options.timeMajor ? MultiArray::make({1, frames, hidden}, ElementType::Float32)
                                         : MultiArray::make({1, hidden, frames}, ElementType::Float32);
        const auto set = [&](std::int64_t row, std::int64_t k, double value) {
            if (options.timeMajor)
                encoder->setValueAt({0, k, row}, value);
            else
                encoder->setValueAt({0, row, k}, value);
        };
        for (std::int64_t k = 0; k < frames; ++k) {
            set(0, k, static_cast<double>(k));
            set(1, k, mel.valueAt({0, 0, 0}));
            set(2, k, melLength);
            set(3, k, mel.valueAt({0, 1, k * 8}));
        }
        auto length = MultiArray::make({1}, ElementType::Int32);
        length->setValue(0, std::ceil(melLength / 8));
        return {{"encoder", encoder}, {"encoder_length", length}};
    }

    // "audio_signal" [1, N] of any length from 160 on, and "audio_length".
    static platform::neural::ModelDescription audioInputs() {
        using namespace platform::neural;
        ModelDescription description;
        description.inputs = {
            FeatureDescription::multiArray("audio_signal", {1, 240000}, ElementType::Float32),
            FeatureDescription::multiArray("audio_length", {1}, ElementType::Int32)};
        description.inputs[0].multiArrayConstraint->dimensionRanges = {{1, 1}, {160, -1}};
        return description;
    }

    platform::neural::ScriptedModel preprocessor() const {
        using namespace platform::neural;
        return ScriptedModel::single(audioInputs(),
                                     [](const Provider& inputs, State*) { return melOf(inputs); });
    }

    platform::neural::ScriptedModel fusedPreprocessor() const {
        using namespace platform::neural;
        return ScriptedModel::single(audioInputs(), [options = options_](const Provider& inputs, State*) {
            const auto mel = melOf(inputs);
            return encode(options, *mel.at("mel").multiArrayValue(),
                          mel.at("mel_length").multiArrayValue()->value(0));
        });
    }

    platform::neural::ScriptedModel encoder() const {
        using namespace platform::neural;
        ModelDescription description;
        description.inputs = {FeatureDescription::multiArray("mel", {1, 80, 1500}, ElementType::Float32)};
        description.inputs[0].multiArrayConstraint->dimensionRanges = {{1, 1}, {80, 80}, {1, -1}};
        if (options_.encoderTakesAudioLength)
            description.inputs.push_back(
                FeatureDescription::multiArray("audio_length", {1}, ElementType::Int32));
        else
            description.inputs.push_back(
                FeatureDescription::multiArray("mel_length", {1}, ElementType::Int32));
        if (options_.encoderNeedsUnknownInput)
            description.inputs.push_back(FeatureDescription::multiArray("speaker", {1}, ElementType::Int32));
        return ScriptedModel::single(description, [options = options_](const Provider& inputs, State*) {
            const double melLength = options.encoderTakesAudioLength
                                         ? std::ceil(first(inputs, "audio_length") / 160)
                                         : first(inputs, "mel_length");
            return encode(options, *inputs.multiArray("mel"), melLength);
        });
    }

    platform::neural::ScriptedModel decoder() const {
        using namespace platform::neural;
        ModelDescription description;
        const std::int64_t layers = corvenna::decoderLayers(options_.version);
        description.inputs = {FeatureDescription::multiArray("targets", {1, 1}, ElementType::Int32),
                              FeatureDescription::multiArray("target_length", {1}, ElementType::Int32),
                              FeatureDescription::multiArray("h_in", {layers, 1, 640}, ElementType::Float32),
                              FeatureDescription::multiArray("c_in", {layers, 1, 640}, ElementType::Float32)};
        description.outputs = {
            FeatureDescription::multiArray("decoder", {1, 640, 1}, ElementType::Float32),
            FeatureDescription::multiArray("h_out", {layers, 1, 640}, ElementType::Float32),
            FeatureDescription::multiArray("c_out", {layers, 1, 640}, ElementType::Float32)};
        return ScriptedModel::single(description, [](const Provider& inputs, State*) {
            const double target = first(inputs, "targets");
            auto projection = MultiArray::make({1, 640, 1}, ElementType::Float32);
            fill(*projection, (target + 1) / 8192);
            auto hidden = copyOf(*inputs.multiArray("h_in"));
            for (std::int64_t i = 0; i < hidden->count(); ++i)
                hidden->setValue(i, hidden->value(i) + 1);
            return FeatureMap{
                {"decoder", projection}, {"h_out", hidden}, {"c_out", copyOf(*inputs.multiArray("c_in"))}};
        });
    }

    platform::neural::ScriptedModel jointModel(ScriptedJoint decide) const {
        using namespace platform::neural;
        ModelDescription description;
        description.inputs = {
            FeatureDescription::multiArray("encoder_step", {1, options_.hidden, 1}, ElementType::Float32),
            FeatureDescription::multiArray("decoder_step", {1, 640, 1}, ElementType::Float32)};
        return ScriptedModel::single(description, [decide](const Provider& inputs, State*) {
            const auto step = inputs.multiArray("encoder_step");
            const auto projection = inputs.multiArray("decoder_step");
            ScriptedJointInput input;
            input.frame = static_cast<std::int64_t>(step->valueAt({0, 0, 0}));
            input.audioLength = static_cast<std::int64_t>(step->valueAt({0, 1, 0}));
            input.melLength = static_cast<std::int64_t>(step->valueAt({0, 2, 0}));
            input.level = static_cast<float>(step->valueAt({0, 3, 0}));
            input.lastTarget = std::llround(projection->valueAt({0, 639, 0}) * 8192) - 1;
            const auto decision = decide(input);
            auto token = MultiArray::make({1, 1, 1}, ElementType::Int32);
            token->setValue(0, static_cast<double>(decision.token));
            auto probability = MultiArray::make({1, 1, 1}, ElementType::Float32);
            probability->setValue(0, decision.probability);
            auto duration = MultiArray::make({1, 1, 1}, ElementType::Int32);
            duration->setValue(0, decision.durationIndex);
            FeatureMap outputs{{"token_id", token}, {"token_prob", probability}, {"duration", duration}};
            if (!decision.topKIds.empty()) {
                const auto k = static_cast<std::int64_t>(decision.topKIds.size());
                auto ids = MultiArray::make({1, 1, 1, k}, ElementType::Int32);
                for (std::int64_t i = 0; i < k; ++i)
                    ids->setValue(i, static_cast<double>(decision.topKIds[static_cast<std::size_t>(i)]));
                outputs.emplace("top_k_ids", ids);
            }
            if (!decision.topKLogits.empty()) {
                const auto k = static_cast<std::int64_t>(decision.topKLogits.size());
                auto logits = MultiArray::make({1, 1, 1, k}, ElementType::Float32);
                for (std::int64_t i = 0; i < k; ++i)
                    logits->setValue(i, decision.topKLogits[static_cast<std::size_t>(i)]);
                outputs.emplace("top_k_logits", logits);
            }
            return outputs;
        });
    }

    Options options_;
    std::filesystem::path folder_;
    platform::neural::ScriptedModelRegistration preprocessor_{nullptr};
    platform::neural::ScriptedModelRegistration encoder_{nullptr};
    platform::neural::ScriptedModelRegistration decoder_{nullptr};
    platform::neural::ScriptedModelRegistration joint_{nullptr};
};

} // namespace testing_support
