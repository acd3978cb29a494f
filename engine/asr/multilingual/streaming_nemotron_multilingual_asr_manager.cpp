#include "engine/asr/multilingual/streaming_nemotron_multilingual_asr_manager.h"

#include "engine/asr/multilingual/multilingual_model_bundles.h"
#include "engine/asr/multilingual/multilingual_model_warmup.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/audio_validation.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "platform/error.h"
#include "platform/task.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;

constexpr std::size_t keptChunksBeforeCompaction = 16;

bool exists(const std::filesystem::path& folder, std::string_view stem) {
    std::error_code error;
    return std::filesystem::exists(folder / (std::string(stem) + ".mlmodelc"), error) ||
           std::filesystem::exists(folder / (std::string(stem) + ".mlpackage"), error);
}

} // namespace

struct StreamingNemotronMultilingualAsrManager::Models {
    std::shared_ptr<platform::neural::Model> encoder;
    MultilingualDecoderModels decoders;
    std::int64_t batchFrames = MultilingualGreedyDecoder::defaultBatchFrames; // the batched joint's K

    bool hasDecodePath() const {
        return decoders.decoderJoint || decoders.decoderJointNoEncProj || decoders.decoderJointArgmax ||
               (decoders.decoder && decoders.joint);
    }
};

StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<platform::neural::ModelConfiguration> configuration,
    std::optional<MultilingualChunkLoopSettings> settings)
    : settings_(settings.value_or(MultilingualChunkLoopSettings::fromEnvironment())),
      mlConfiguration_(configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(
          platform::neural::ComputeUnits::cpuAndNeuralEngine))),
      currentPromptId_(static_cast<std::int32_t>(config_.defaultPromptId)) {}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

void StreamingNemotronMultilingualAsrManager::loadModels(const std::filesystem::path& folder) {
    const std::lock_guard lock(mutex_);
    logger_.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
    const auto metadata = folder / "metadata.json";
    std::error_code missing;
    if (!std::filesystem::exists(metadata, missing)) {
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    }
    auto config = NemotronMultilingualStreamingConfig::fromFile(metadata);
    static_cast<void>(config.chunkLoopConfig()); // refuses values the chunk loop cannot use before any load
    logger_.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" +
                 std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) +
                 " prompts, default=" + std::to_string(config.defaultPromptId));

    const auto loadBundle = [&](std::string_view stem, std::optional<std::string_view> computeUnitVariable) {
        const auto configuration = computeUnitVariable ? MultilingualModelBundles::computeUnitOverride(
                                                             *computeUnitVariable, mlConfiguration_, logger_)
                                                       : mlConfiguration_;
        return MultilingualModelBundles::loadModelBundle(folder, stem, configuration, logger_);
    };
    auto models = std::make_unique<Models>();
    models->encoder = loadBundle("encoder", "CORVENNA_ENCODER_CU");
    if (!models->encoder->description().states.empty())
        logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
    auto& d = models->decoders;
    if (exists(folder, "decoder"))
        d.decoder = loadBundle("decoder", "CORVENNA_DECODER_CU");
    if (exists(folder, "joint"))
        d.joint = loadBundle("joint", "CORVENNA_JOINT_CU");
    if (exists(folder, "decoder_joint_argmax")) {
        d.decoderJointArgmax = loadBundle("decoder_joint_argmax", "CORVENNA_DECODERJOINT_CU");
        logger_.info("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path");
    }
    if (!d.decoderJointArgmax && exists(folder, "decoder_joint_noencproj")) {
        d.decoderJointNoEncProj = loadBundle("decoder_joint_noencproj", std::nullopt);
        logger_.info("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path");
    }
    if (!d.decoderJointArgmax && !d.decoderJointNoEncProj && exists(folder, "decoder_joint")) {
        d.decoderJoint = loadBundle("decoder_joint", std::nullopt);
        logger_.info("Loaded decoder_joint \u2014 using merged inner-loop path");
    }
    if (exists(folder, "joint_noencproj_batched")) {
        d.jointNoEncProjBatched = loadBundle("joint_noencproj_batched", "CORVENNA_JOINT_BATCHED_CU");
        logger_.info("Loaded joint_noencproj_batched \u2014 smart speculative-blank path available");
    }
    if (const auto k = batchFramesOf(d.jointNoEncProjBatched.get())) {
        models->batchFrames = *k;
        logger_.info("Smart-spec K = " + std::to_string(*k) +
                     " (from joint_noencproj_batched encoder_proj input shape)");
    }
    const char* speculative = std::getenv("CORVENNA_ENABLE_SMART_SPECULATIVE");
    if (speculative && !MultilingualChunkLoopSettings::parseSpeculative(speculative)) {
        logger_.info(std::string("Smart-spec: explicitly disabled via CORVENNA_ENABLE_SMART_SPECULATIVE=") +
                     speculative);
    } else if (!d.jointNoEncProjBatched) {
        const std::string message = "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling "
                                    "back to legacy inner loop";
        if (speculative)
            logger_.warning(message);
        else
            logger_.info(message);
    } else {
        logger_.info("Smart-spec: enabled (default-on; assets present; K=" +
                     std::to_string(models->batchFrames) + ")");
    }

    auto tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json",
                                                                           config.langTagTokenIds);
    install(std::move(config), std::move(models), std::move(tokenizer));
    modelDirectory_ = folder;
    rebuildVocabularyBias();
    warmupModels();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs) +
                 "ms chunks).");
}

void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
    if (!shared.encoder || !shared.tokenizer)
        throw ASRError::processingFailed("The shared multilingual model set has no encoder or vocabulary");
    const std::lock_guard lock(mutex_);
    auto models = std::make_unique<Models>();
    models->encoder = shared.encoder;
    models->decoders = {shared.decoderJointNoEncProj,
                        shared.decoderJointArgmax,
                        shared.decoderJoint,
                        shared.decoder,
                        shared.joint,
                        shared.jointNoEncProjBatched};
    if (const auto k = batchFramesOf(shared.jointNoEncProjBatched.get()))
        models->batchFrames = *k;
    install(shared.config, std::move(models), shared.tokenizer);
    mlConfiguration_ = shared.mlConfiguration;
    // Terms given before take effect now, as with a load from a folder.
    rebuildVocabularyBias();
    logger_.info("Nemotron multilingual manager initialized from shared models (" +
                 std::to_string(config_.chunkMs) + "ms chunks).");
}

std::optional<std::int64_t>
StreamingNemotronMultilingualAsrManager::batchFramesOf(const platform::neural::Model* batchedJoint) {
    if (!batchedJoint)
        return std::nullopt;
    const auto* input = batchedJoint->description().input("encoder_proj");
    if (input && input->multiArrayConstraint && input->multiArrayConstraint->shape.size() >= 2 &&
        input->multiArrayConstraint->shape[1] >= 1)
        return input->multiArrayConstraint->shape[1];
    return std::nullopt;
}

void StreamingNemotronMultilingualAsrManager::install(
    NemotronMultilingualStreamingConfig config, std::unique_ptr<Models> models,
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer) {
    const auto decodeText = [tokenizer](std::span<const std::int64_t> ids) {
        return tokenizer->decode(ids).text;
    };
    const auto languageOfTag = [tokenizer](std::int64_t id) {
        const std::int64_t single[] = {id};
        return tokenizer->decode(single).detectedLanguage;
    };
    const auto pieceOf = [tokenizer](std::int64_t id) { return tokenizer->rawToken(id).value_or(""); };
    auto loop = std::make_unique<MultilingualChunkLoop>(
        config.chunkLoopConfig(), MultilingualChunkLoop::Models{models->encoder, models->decoders},
        decodeText, settings_, languageOfTag, pieceOf);
    if (partialCallback_)
        listenForPartials(*loop);
    // Nothing of the previous model set is replaced until the whole new one is ready.
    config_ = std::move(config);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
    loop->setPromptId(currentPromptId_);
    models_ = std::move(models);
    tokenizer_ = std::move(tokenizer);
    loop_ = std::move(loop);
    audioBuffer_.clear();
    audioBufferOffset_ = 0;
}

void StreamingNemotronMultilingualAsrManager::warmupModels() {
    if (!models_ || !loop_)
        return;
    MultilingualModelWarmup::Inputs inputs;
    inputs.melFeatures = config_.melFeatures;
    inputs.totalMelFrames = config_.totalMelFrames;
    inputs.encoderDim = config_.encoderDim;
    inputs.blankIdx = static_cast<std::int32_t>(config_.blankIdx);
    inputs.promptId = currentPromptId_;
    inputs.batchFrames = models_->batchFrames;
    inputs.caches = loop_->streamCaches();
    inputs.decoderState = loop_->decoderState();
    inputs.batchedJointOptions = &loop_->stepPredictionOptions().jointNoEncProjBatched;
    MultilingualModelWarmup::run({models_->encoder, models_->decoders}, inputs, logger_);
}

void StreamingNemotronMultilingualAsrManager::requireReady(bool needsTokenizer) const {
    if (!loop_ || !models_ || !models_->encoder || !models_->hasDecodePath() ||
        (needsTokenizer && !tokenizer_))
        throw ASRError::notInitialized();
}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
    const std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
    if (!loop_)
        return;
    // Without a listener the loop makes no partial texts, each of which decodes the whole utterance so far.
    if (partialCallback_)
        listenForPartials(*loop_);
    else
        loop_->setPartialCallback(nullptr);
}

void StreamingNemotronMultilingualAsrManager::listenForPartials(MultilingualChunkLoop& loop) {
    loop.setPartialCallback([this](const std::string& text) { pendingPartials_.push_back(text); });
}

void StreamingNemotronMultilingualAsrManager::setLanguage(std::optional<std::string> code) {
    const std::lock_guard lock(mutex_);
    // The load refused prompt tables with ids beyond 32 bits, and the default table holds small ids.
    const auto id = static_cast<std::int32_t>(config_.promptId(code));
    currentPromptId_ = id;
    currentLanguageCode_ = std::move(code);
    if (loop_)
        loop_->setPromptId(id);
    logger_.info("Prompt id set to " + std::to_string(id) + " for language " +
                 currentLanguageCode_.value_or("auto"));
    if (useForcedPrefix_)
        seedLogged();
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    const std::lock_guard lock(mutex_);
    useForcedPrefix_ = enabled;
    logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
    if (enabled)
        seedLogged();
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    const std::lock_guard lock(mutex_);
    return useForcedPrefix_;
}

void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t promptId) {
    if (promptId < std::numeric_limits<std::int32_t>::min() ||
        promptId > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("Prompt id " + std::to_string(promptId) +
                                         " does not fit a 32-bit integer");
    const std::lock_guard lock(mutex_);
    currentPromptId_ = static_cast<std::int32_t>(promptId);
    if (loop_)
        loop_->setPromptId(currentPromptId_);
}

std::int32_t StreamingNemotronMultilingualAsrManager::promptId() const {
    const std::lock_guard lock(mutex_);
    return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    const std::lock_guard lock(mutex_);
    return loop_ ? loop_->firstDetectedLanguage() : std::nullopt;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    const std::lock_guard lock(mutex_);
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool append) {
    const std::lock_guard lock(mutex_);
    appendTerminalPunctuation_ = append;
}

void StreamingNemotronMultilingualAsrManager::seedLogged() {
    try {
        applyForcedPrefixIfNeeded();
    } catch (...) {
        logger_.error("Forced prefix seeding failed: " +
                      platform::describe(std::current_exception(), "unknown error"));
    }
}

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !models_ || !models_->decoders.decoder ||
        !loop_)
        return;
    const auto& code = *currentLanguageCode_;
    const auto tag = tokenizer_->langTagTokenId(code);
    if (!tag) {
        logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    const auto state = loop_->decoderState();
    auto token = MultiArray::make({1, 1}, ElementType::Int32);
    token->data<std::int32_t>()[0] = static_cast<std::int32_t>(*tag);
    auto length = MultiArray::make({1}, ElementType::Int32);
    length->data<std::int32_t>()[0] = 1;
    const auto out = models_->decoders.decoder->prediction(DictionaryFeatureProvider(
        FeatureMap{{"token", token}, {"token_length", length}, {"h_in", state.h}, {"c_in", state.c}}));
    auto h = out.multiArray("h_out");
    auto c = out.multiArray("c_out");
    if (!h || !c) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    loop_->setDecoderState({static_cast<std::int32_t>(*tag), std::move(h), std::move(c)});
    loop_->noteDetectedLanguage(code);
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " +
                 code);
}

void StreamingNemotronMultilingualAsrManager::appendAudio(const PcmBufferView& buffer) {
    AudioValidation::requireFiniteSamples(buffer);
    auto converted = audioConverter_.resampleBuffer(buffer);
    const std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), converted.begin(), converted.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const PcmBufferView& buffer,
                                                             std::stop_token stop) {
    AudioValidation::requireFiniteSamples(buffer);
    const auto converted = audioConverter_.resampleBuffer(buffer);
    return process(std::span<const float>(converted), stop);
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples,
                                                             std::stop_token stop) {
    std::unique_lock lock(mutex_);
    requireReady(false);
    AudioValidation::requireFiniteSamples({AudioFormat::monoFloat(16000), samples});
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    std::vector<std::string> partials;
    try {
        processKept(stop, partials);
    } catch (...) {
        deliver(lock, partials);
        throw;
    }
    deliver(lock, partials);
    return {};
}

void StreamingNemotronMultilingualAsrManager::feed(std::span<const float> chunk,
                                                   std::optional<std::span<const float>> next,
                                                   std::stop_token stop, std::vector<std::string>& partials) {
    pendingPartials_.clear();
    try {
        loop_->feedChunk(chunk, next, stop);
    } catch (...) {
        partials.insert(partials.end(), pendingPartials_.begin(), pendingPartials_.end());
        pendingPartials_.clear();
        throw;
    }
    partials.insert(partials.end(), pendingPartials_.begin(), pendingPartials_.end());
    pendingPartials_.clear();
}

void StreamingNemotronMultilingualAsrManager::processKept(std::stop_token stop,
                                                          std::vector<std::string>& partials) {
    const auto cs = static_cast<std::size_t>(config_.chunkSamples());
    while (audioBuffer_.size() - audioBufferOffset_ >= cs) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        const std::span<const float> kept(audioBuffer_);
        const auto chunk = kept.subspan(audioBufferOffset_, cs);
        std::optional<std::span<const float>> next;
        if (audioBuffer_.size() - audioBufferOffset_ >= 2 * cs)
            next = kept.subspan(audioBufferOffset_ + cs, cs);
        feed(chunk, next, stop, partials);
        audioBufferOffset_ += cs;
        if (audioBufferOffset_ > keptChunksBeforeCompaction * cs) {
            audioBuffer_.erase(audioBuffer_.begin(),
                               audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
            audioBufferOffset_ = 0;
        }
    }
}

std::string StreamingNemotronMultilingualAsrManager::finishLocked(std::stop_token stop,
                                                                  std::vector<std::string>& partials) {
    requireReady(true);
    // Every whole chunk still kept (audio appended and never processed) is decoded, then the padded rest.
    processKept(stop, partials);
    const auto cs = static_cast<std::size_t>(config_.chunkSamples());
    if (audioBuffer_.size() > audioBufferOffset_) {
        audioBuffer_.resize(audioBufferOffset_ + cs, 0.0f);
        feed(std::span<const float>(audioBuffer_).subspan(audioBufferOffset_, cs), std::nullopt, stop,
             partials);
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
    }
    pendingPartials_.clear();
    loop_->finishSpans(stop);
    partials.insert(partials.end(), pendingPartials_.begin(), pendingPartials_.end());
    pendingPartials_.clear();

    auto transcript = loop_->takeTranscript();
    const auto decoded = tokenizer_->decode(transcript.tokenIds);
    loop_->noteDetectedLanguage(decoded.detectedLanguage);
    lastFinish_ = {static_cast<std::int64_t>(transcript.tokenIds.size()), loop_->firstDetectedLanguage(),
                   loop_->counters().processedChunks};
    lastFinishTokenTimings_ = std::move(transcript.timings);
    loop_->resetBiasMatch();
    if (appendTerminalPunctuation_)
        return tidyTerminalPunctuation(decoded.text, lastFinish_.detectedLanguage);
    return decoded.text;
}

std::string StreamingNemotronMultilingualAsrManager::finish(std::stop_token stop) {
    return finishWithTokenTimings(stop).text;
}

StreamingNemotronMultilingualAsrManager::FinishResult
StreamingNemotronMultilingualAsrManager::finishWithTokenTimings(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    std::vector<std::string> partials;
    FinishResult result;
    try {
        result.text = finishLocked(stop, partials);
        result.timings = lastFinishTokenTimings_;
    } catch (...) {
        deliver(lock, partials);
        throw;
    }
    deliver(lock, partials);
    return result;
}

void StreamingNemotronMultilingualAsrManager::deliver(std::unique_lock<std::mutex>& lock,
                                                      std::vector<std::string>& partials) {
    auto callback = partialCallback_;
    lock.unlock();
    if (callback) {
        for (const auto& text : partials)
            callback(text);
    }
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    const std::lock_guard lock(mutex_);
    return loop_ ? loop_->accumulatedTokenTimings() : std::vector<TokenTiming>{};
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    const std::lock_guard lock(mutex_);
    if (!tokenizer_ || !loop_)
        return {};
    const auto decoded = tokenizer_->decode(loop_->accumulatedTokenIds());
    loop_->noteDetectedLanguage(decoded.detectedLanguage);
    return decoded.text;
}

StreamingNemotronMultilingualAsrManager::DecodeStats
StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    const std::lock_guard lock(mutex_);
    return lastFinish_;
}

void StreamingNemotronMultilingualAsrManager::resetLocked() {
    audioBuffer_.clear();
    audioBufferOffset_ = 0;
    lastFinishTokenTimings_.clear();
    if (!loop_)
        return;
    try {
        loop_->resetStates();
    } catch (...) {
        logger_.error("Failed to reset states: " +
                      platform::describe(std::current_exception(), "unknown error"));
    }
    if (useForcedPrefix_)
        seedLogged();
}

void StreamingNemotronMultilingualAsrManager::reset() {
    const std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
    const std::lock_guard lock(mutex_);
    resetLocked();
    loop_.reset();
    models_.reset();
    tokenizer_.reset();
    vocabularyBias_.reset();
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(
    const std::vector<CustomVocabularyTerm>& terms) {
    std::vector<NemotronVocabularyBias::Term> read;
    read.reserve(terms.size());
    for (const auto& term : terms)
        read.push_back(NemotronVocabularyBias::Term::of(term));
    const std::lock_guard lock(mutex_);
    vocabularyTerms_ = std::move(read);
    rebuildVocabularyBias();
}

bool StreamingNemotronMultilingualAsrManager::vocabularyBiasActive() const {
    const std::lock_guard lock(mutex_);
    return vocabularyBias_ != nullptr;
}

void StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary() {
    if (!models_ || models_->decoders.decoderJoint || !modelDirectory_ ||
        !exists(*modelDirectory_, "decoder_joint"))
        return;
    try {
        models_->decoders.decoderJoint = MultilingualModelBundles::loadModelBundle(
            *modelDirectory_, "decoder_joint", mlConfiguration_, logger_);
        loop_->setDecoderModels(models_->decoders);
        logger_.info(
            "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no "
            "logits, so biased decoding uses B1");
    } catch (...) {
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + modelDirectory_->string() +
                        ": " + platform::describe(std::current_exception(), "unknown error"));
    }
}

void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
    const auto apply = [&](std::shared_ptr<NemotronVocabularyBias> bias) {
        vocabularyBias_ = std::move(bias);
        if (loop_)
            loop_->setVocabularyBias(vocabularyBias_);
    };
    if (vocabularyTerms_.empty() || !tokenizer_ || !models_) {
        apply(nullptr);
        return;
    }
    const auto& d = models_->decoders;
    if (d.decoderJointArgmax && !d.decoderJointNoEncProj && !d.decoderJoint && !(d.decoder && d.joint)) {
        loadLogitsStepDecoderForVocabulary();
        if (!models_->decoders.decoderJoint) {
            apply(nullptr);
            logger_.error(
                "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    const auto oversized = std::count_if(
        vocabularyTerms_.begin(), vocabularyTerms_.end(), [](const NemotronVocabularyBias::Term& term) {
            return term.weight && *term.weight > NemotronVocabularyBias::weightCap;
        });
    if (oversized > 0) {
        logger_.warning(
            "Custom vocabulary: " + std::to_string(oversized) +
            " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
            "rescoring value, not a per-token logit bonus)");
    }
    std::unordered_map<std::int64_t, std::string> pieces;
    for (std::int64_t id = 0; id < config_.vocabSize; ++id) {
        if (auto piece = tokenizer_->rawToken(id))
            pieces.emplace(id, std::move(*piece));
    }
    apply(NemotronVocabularyBias::make(vocabularyTerms_, pieces));
    if (!vocabularyBias_) {
        logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    } else if (!models_->decoders.decoderJointNoEncProj && models_->decoders.decoderJointArgmax) {
        logger_.info(
            "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
            "(decoder_joint_argmax) asset so emissions can be biased");
    }
}

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    const std::lock_guard lock(mutex_);
    return config_;
}

platform::neural::ModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    const std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

std::optional<std::filesystem::path> StreamingNemotronMultilingualAsrManager::modelDirectory() const {
    const std::lock_guard lock(mutex_);
    return modelDirectory_;
}

MultilingualChunkLoop::Counters StreamingNemotronMultilingualAsrManager::statistics() const {
    const std::lock_guard lock(mutex_);
    return loop_ ? loop_->counters() : MultilingualChunkLoop::Counters{};
}

std::string
StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(std::string_view text,
                                                                 const std::optional<std::string>& language) {
    const auto trimmed = platform::unicode::trimmed(text);
    if (trimmed.empty())
        return std::string(text);
    const auto characters = platform::unicode::characters(trimmed);
    std::string tidy = platform::unicode::uppercased(characters.front());
    tidy += trimmed.substr(characters.front().size());
    static constexpr std::array<std::string_view, 7> marks{".",      "!",      "?",     "\u3002",
                                                           "\uFF01", "\uFF1F", "\u2026"};
    if (std::find(marks.begin(), marks.end(), characters.back()) != marks.end())
        return tidy;
    const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
    return tidy + (cjk ? "\u3002" : ".");
}

} // namespace corvenna
