#include "engine/synthesis/pockettts/pocket_tts_model_store.h"

#include "engine/foundation/number_text.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_resource_downloader.h"
#include "platform/enum_names.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::PocketTTS;
using platform::neural::ComputeUnits;
using platform::neural::Model;
using platform::neural::ModelConfiguration;
using Clock = std::chrono::steady_clock;

constexpr std::size_t projectionFloats = 32768;
constexpr std::string_view notLoadedEncoder =
    "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.";

std::string seconds(Clock::time_point since) {
    return number_text::fixed(std::chrono::duration<double>(Clock::now() - since).count(), 2);
}

ModelConfiguration configuration(ComputeUnits units, std::optional<std::string> function = std::nullopt) {
    ModelConfiguration config;
    config.computeUnits = units;
    config.functionName = std::move(function);
    return config;
}

template <class T> const T& required(const std::optional<T>& value, std::string_view message) {
    if (!value)
        throw PocketTTSError::modelNotFound(std::string(message));
    return *value;
}

std::shared_ptr<Model> required(const std::shared_ptr<Model>& model, std::string_view message) {
    if (!model)
        throw PocketTTSError::modelNotFound(std::string(message));
    return model;
}

bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits, Environment environment)
    : directory_(std::move(directory)), language_(language), precision_(precision), placement_(placement),
      computeUnits_(std::move(computeUnits)), environment_(environment) {}

void PocketTtsModelStore::loadIfNeeded(std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (condStepModel_ || stateModelsStore_)
        return;
    const auto root = PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_,
                                                                nullptr, stop);
    languageRootDirectory_ = root;
    const std::string raw(platform::toString(language_));
    logger_.info("Loading PocketTTS CoreML models (language=" + raw +
                 ", precision=" + (precision_ == PocketTtsPrecision::int8 ? "int8" : "fp16") + ")...");
    if (placement_ == PocketTtsModelPlacement::aneState) {
        if (!environment_.statefulModelsSupported)
            throw PocketTTSError::processingFailed(
                "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ "
                "(MLState and multifunction CoreML models).");
        loadStatePipeline(root);
    } else {
        const auto units = computeUnits_.resolved(placement_);
        const auto start = Clock::now();
        const bool ane = placement_ == PocketTtsModelPlacement::ane;
        const std::pair<std::string_view, ComputeUnits> rows[] = {
            {ane ? Names::condPrefillAneFile : Names::condPrefillFile, units.conditioner},
            {ane ? Names::flowlmStepAneFile : Names::flowlmStepFile(precision_), units.flowLM},
            {Names::flowDecoderFusedFile, units.flowDecoder},
            {Names::mimiDecoderFile, units.mimiDecoder},
        };
        std::shared_ptr<Model> opened[4];
        for (std::size_t i = 0; i < 4; ++i) {
            const auto& [name, computeUnits] = rows[i];
            opened[i] = Model::load(root / name, configuration(computeUnits));
            logger_.info("Loaded " + std::string(name) + " (computeUnits=" + pocketTtsLabel(computeUnits) +
                         ")");
        }
        condStepModel_ = opened[0];
        condPrefillModel_ = opened[0];
        flowlmStepModel_ = opened[1];
        flowDecoderModel_ = opened[2];
        mimiDecoderModel_ = opened[3];
        const int layers = transformerLayers(language_);
        using Kind = PocketTtsLayerKeys::ModelKind;
        if (ane) {
            condLayerKeys_ = PocketTtsLayerKeys::aneKeys(layers, Kind::conditioner);
            flowlmLayerKeys_ = PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM);
        } else {
            condLayerKeys_ = PocketTtsLayerKeys::discover(opened[0]->description(), Kind::conditioner, layers,
                                                          "cond_prefill");
            flowlmLayerKeys_ =
                PocketTtsLayerKeys::discover(opened[1]->description(), Kind::flowLM, layers, "flowlm_step");
        }
        condPrefillLayerKeys_ = condLayerKeys_;
        mimiDecoderKeysCache_ = PocketTtsMimiKeys::discover(opened[3]->description());
        logger_.info("All PocketTTS models loaded in " + seconds(start) + "s");
    }
    constantsBundle_ = PocketTtsConstantsLoader::load(root);
    logger_.info("PocketTTS constants loaded");
}

void PocketTtsModelStore::loadStatePipeline(const fs::path& languageRoot) {
    const auto start = Clock::now();
    const auto bundle = languageRoot / Names::pocketStateFile;
    const auto units = computeUnits_.flowLM.value_or(ComputeUnits::cpuAndNeuralEngine);
    auto prefill = Model::load(bundle, configuration(units, std::string(Names::StateFunction::prefill)));
    auto generate = Model::load(bundle, configuration(units, std::string(Names::StateFunction::generate)));
    stateModelsStore_ = PocketTtsStateModels{std::move(prefill), std::move(generate)};
    logger_.info("Loaded " + std::string(Names::pocketStateFile) +
                 " (functions: prefill, generate; computeUnits=" + pocketTtsLabel(units) + ")");
    const auto mimiUnits = computeUnits_.mimiDecoder.value_or(ComputeUnits::cpuOnly);
    mimiDecoderModel_ = Model::load(languageRoot / Names::mimiDecoderFile, configuration(mimiUnits));
    mimiDecoderKeysCache_ = PocketTtsMimiKeys::discover(mimiDecoderModel_->description());
    logger_.info("Loaded " + std::string(Names::mimiDecoderFile) +
                 " (computeUnits=" + pocketTtsLabel(mimiUnits) + ")");
    logger_.info("PocketTTS state-pipeline models loaded in " + seconds(start) + "s");
}

std::shared_ptr<Model> PocketTtsModelStore::condStep() const {
    std::lock_guard lock(mutex_);
    return required(condStepModel_, "PocketTTS cond_step model not loaded");
}

std::shared_ptr<Model> PocketTtsModelStore::condPrefill() const {
    std::lock_guard lock(mutex_);
    return required(condPrefillModel_, "PocketTTS cond_prefill model not loaded");
}

std::shared_ptr<Model> PocketTtsModelStore::flowlmStep() const {
    std::lock_guard lock(mutex_);
    return required(flowlmStepModel_, "PocketTTS flowlm_step model not loaded");
}

std::shared_ptr<Model> PocketTtsModelStore::flowDecoder() const {
    std::lock_guard lock(mutex_);
    return required(flowDecoderModel_, "PocketTTS flow_decoder model not loaded");
}

std::shared_ptr<Model> PocketTtsModelStore::mimiDecoder() const {
    std::lock_guard lock(mutex_);
    return required(mimiDecoderModel_, "PocketTTS mimi_decoder model not loaded");
}

bool PocketTtsModelStore::hasCondPrefill() const {
    std::lock_guard lock(mutex_);
    return condPrefillModel_ != nullptr;
}

PocketTtsConstantsBundle PocketTtsModelStore::constants() const {
    std::lock_guard lock(mutex_);
    return required(constantsBundle_, "PocketTTS constants not loaded");
}

fs::path PocketTtsModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    return required(languageRootDirectory_, "PocketTTS repository not loaded");
}

PocketTtsLayerKeys PocketTtsModelStore::condStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return required(condLayerKeys_, "PocketTTS cond_step layer keys not discovered");
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return condPrefillLayerKeys_;
}

PocketTtsLayerKeys PocketTtsModelStore::flowLMStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return required(flowlmLayerKeys_, "PocketTTS flowlm_step layer keys not discovered");
}

PocketTtsMimiKeys PocketTtsModelStore::mimiDecoderKeys() const {
    std::lock_guard lock(mutex_);
    return required(mimiDecoderKeysCache_, "PocketTTS mimi_decoder keys not discovered");
}

PocketTtsStateModels PocketTtsModelStore::stateModels() const {
    std::lock_guard lock(mutex_);
    return required(stateModelsStore_, "PocketTTS state models not loaded");
}

PocketTtsVoiceData PocketTtsModelStore::voiceData(std::string_view voice, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (const auto found = voiceCache_.find(voice); found != voiceCache_.end())
        return found->second;
    const auto& root = required(languageRootDirectory_, "PocketTTS repository not loaded");
    auto data = PocketTtsResourceDownloader::ensureVoice(voice, language_, root, stop);
    voiceCache_.emplace(std::string(voice), data);
    return data;
}

fs::path PocketTtsModelStore::repositoryFolder() const {
    return languageRootDirectory_->parent_path().parent_path();
}

void PocketTtsModelStore::loadMimiEncoderIfNeeded(std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (mimiEncoderModel_)
        return;
    const auto config = configuration(computeUnits_.mimiEncoder.value_or(ComputeUnits::cpuAndGPU));
    const std::string raw(platform::toString(language_));
    if (language_ != PocketTtsLanguage::english) {
        if (const auto bundle =
                PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_, stop)) {
            logger_.info("Loading pack-local Mimi encoder (" + raw + ")...");
            const auto start = Clock::now();
            mimiEncoderModel_ = Model::load(*bundle, config);
            mimiEncoderIsPackLocal_ = true;
            logger_.info("Mimi encoder loaded in " + seconds(start) + "s");
            return;
        }
    }
    const auto bundle = PocketTtsResourceDownloader::ensureMimiEncoder(directory_, stop);
    logger_.info("Loading Mimi encoder for voice cloning...");
    const auto start = Clock::now();
    mimiEncoderModel_ = Model::load(bundle, config);
    mimiEncoderIsPackLocal_ = false;
    logger_.info("Mimi encoder loaded in " + seconds(start) + "s");
}

std::shared_ptr<Model> PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(mutex_);
    return required(mimiEncoderModel_, notLoadedEncoder);
}

bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::lock_guard lock(mutex_);
    if (!languageRootDirectory_)
        return false;
    return itemExists(*languageRootDirectory_ / Names::mimiEncoderV3File) ||
           itemExists(repositoryFolder() / Names::mimiEncoderFile);
}

template <class Clone> PocketTtsVoiceData PocketTtsModelStore::cloneWith(Clone&& clone) {
    std::shared_ptr<Model> encoder;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> projection;
    {
        std::lock_guard lock(mutex_);
        encoder = required(mimiEncoderModel_, notLoadedEncoder);
        if (!mimiEncoderIsPackLocal_)
            projection = loadSpeakerProjection();
    }
    return clone(*encoder, projection);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& recording) {
    return cloneWith([&](const Model& encoder, const auto& projection) {
        return PocketTtsVoiceCloner::cloneVoice(recording, encoder, projection);
    });
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) {
    return cloneWith([&](const Model& encoder, const auto& projection) {
        return PocketTtsVoiceCloner::cloneVoice(samples, encoder, projection);
    });
}

std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
    if (speakerProjectionCache_)
        return speakerProjectionCache_;
    if (!languageRootDirectory_)
        return std::nullopt;
    auto pinv = loadFloatBin(repositoryFolder() / Names::encoderRecoverPinvFile, projectionFloats);
    std::optional<std::vector<float>> target;
    if (pinv)
        target = loadFloatBin(*languageRootDirectory_ / Names::constantsBinDir / Names::speakerProjWeightFile,
                              projectionFloats);
    if (pinv && target) {
        speakerProjectionCache_ =
            PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
        return speakerProjectionCache_;
    }
    const std::string raw(platform::toString(language_));
    if (transformerLayers(language_) == 24)
        logger_.warning(
            "PocketTTS speaker projection assets missing for " + raw +
            " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in "
            "constants_bin). Live voice cloning will not place the voice correctly until they are "
            "available (#793).");
    else if (language_ != PocketTtsLanguage::english)
        logger_.warning(
            "PocketTTS live voice cloning for the " + raw +
            " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable — "
            "the shared-encoder fallback produces garbled/truncated output for this pack. Retry once "
            "the encoder can be downloaded, or use the 24-layer variant (" +
            raw + "_24l) (#793).");
    return std::nullopt;
}

std::optional<std::vector<float>> PocketTtsModelStore::loadFloatBin(const fs::path& file,
                                                                    std::size_t expectedCount) const {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    if (bytes.size() != expectedCount * 4) {
        logger_.warning("PocketTTS projection file " + file.filename().string() + " has " +
                        std::to_string(bytes.size()) + " bytes, expected " +
                        std::to_string(expectedCount * 4) + "; ignoring.");
        return std::nullopt;
    }
    std::vector<float> values(expectedCount);
    std::memcpy(values.data(), bytes.data(), bytes.size()); // little-endian host
    return values;
}

} // namespace corvenna
