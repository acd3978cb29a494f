#include "engine/asr/batch/asr_manager.h"

#include "engine/asr/batch/asr_constants.h"
#include "engine/asr/batch/word_piece_text.h"
#include "engine/foundation/horizontal_whitespace.h"
#include "engine/foundation/ml_array_cache.h"

#include <algorithm>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;

std::shared_ptr<const std::set<std::int64_t>> punctuationOf(const TokenVocabulary& vocabulary) {
    return std::make_shared<const std::set<std::int64_t>>(ASRConstants::punctuationTokenIds(vocabulary));
}

void emptySharedPool() {
    sharedMLArrayCache().clear();
}

} // namespace

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)), audioConverter_(16000.0, false) {
    installed_.vocabulary = std::make_shared<const TokenVocabulary>();
    installed_.punctuation =
        std::make_shared<const std::set<std::int64_t>>(ASRConstants::defaultPunctuationTokenIds());
    if (models) {
        auto shared = std::make_shared<const AsrModels>(std::move(*models));
        installed_.vocabulary = std::make_shared<const TokenVocabulary>(shared->vocabulary);
        installed_.punctuation = punctuationOf(shared->vocabulary);
        installed_.models = std::move(shared);
    }
    startChore([] {
        sharedMLArrayCache().prewarm({{{1, ASRConstants::maxModelSamples}, ElementType::Float32},
                                      {{1}, ElementType::Int32},
                                      {{2, 1, TdtDecoderState::predictionWidth}, ElementType::Float32}});
    });
    progressEmitter_.ensureSession();
}

AsrManager::AsrManager(ASRConfig config, Installed installed)
    : config_(std::move(config)), audioConverter_(16000.0, false), installed_(std::move(installed)) {
    startChore([] {
        sharedMLArrayCache().prewarm({{{1, ASRConstants::maxModelSamples}, ElementType::Float32},
                                      {{1}, ElementType::Int32},
                                      {{2, 1, TdtDecoderState::predictionWidth}, ElementType::Float32}});
    });
    progressEmitter_.ensureSession();
}

AsrManager::~AsrManager() {
    std::lock_guard lock(choresMutex_);
    for (auto& chore : chores_)
        chore.wait();
}

std::unique_ptr<AsrManager> AsrManager::makeWorker() const {
    auto shared = installed();
    if (!shared.models)
        return nullptr;
    return std::unique_ptr<AsrManager>(new AsrManager(config_, std::move(shared)));
}

void AsrManager::startChore(std::function<void()> chore) {
    std::lock_guard lock(choresMutex_);
    std::erase_if(chores_, [](const std::future<void>& done) {
        return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    chores_.push_back(std::async(std::launch::async, std::move(chore)));
}

AsrManager::Installed AsrManager::installed() const {
    std::lock_guard lock(stateMutex_);
    return installed_;
}

void AsrManager::install(std::shared_ptr<const AsrModels> models) {
    auto vocabulary = std::make_shared<const TokenVocabulary>(models->vocabulary);
    auto punctuation = punctuationOf(*vocabulary);
    std::lock_guard lock(stateMutex_);
    installed_ = {std::move(models), std::move(vocabulary), std::move(punctuation)};
}

void AsrManager::loadModels(AsrModels models) {
    logger_.info("Loading AsrManager with provided models");
    install(std::make_shared<const AsrModels>(std::move(models)));
    logger_.info("AsrManager loaded successfully with provided models");
}

void AsrManager::reset() {
    startChore(emptySharedPool);
}

void AsrManager::cleanup() {
    {
        std::lock_guard lock(stateMutex_);
        installed_.models.reset();
    }
    startChore(emptySharedPool);
    logger_.info("AsrManager resources cleaned up");
}

bool AsrManager::isAvailable() const {
    const auto models = asrModels();
    if (!models || !models->decoder || !models->joint || !models->preprocessor)
        return false;
    return models->encoder || models->version == AsrModelVersion::tdtCtc110m;
}

std::int64_t AsrManager::decoderLayerCount() const {
    const auto version = modelVersion();
    return version ? decoderLayers(*version) : 2;
}

bool AsrManager::melChunkContext() const {
    if (config_.melChunkContextOverride())
        return *config_.melChunkContextOverride();
    const auto version = modelVersion();
    return !version || !isV3Family(*version);
}

std::shared_ptr<const AsrModels> AsrManager::asrModels() const {
    std::lock_guard lock(stateMutex_);
    return installed_.models;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    const auto models = asrModels();
    return models ? std::optional(models->version) : std::nullopt;
}

std::shared_ptr<const TokenVocabulary> AsrManager::vocabulary() const {
    std::lock_guard lock(stateMutex_);
    return installed_.vocabulary;
}

std::shared_ptr<const std::set<std::int64_t>> AsrManager::punctuationTokenIds() const {
    std::lock_guard lock(stateMutex_);
    return installed_.punctuation;
}

std::string AsrManager::convertTokensToText(std::span<const std::int64_t> ids) const {
    if (ids.empty())
        return "";
    const auto pieces = vocabulary();
    std::string joined;
    for (const auto id : ids) {
        if (const auto found = pieces->find(id); found != pieces->end())
            joined += found->second;
    }
    return std::string(trimmingHorizontalWhitespace(word_piece_text::withBoundariesAsSpaces(joined)));
}

std::vector<std::string> AsrManager::piecesOf(std::span<const std::int64_t> ids,
                                              const TokenVocabulary& pieces) const {
    std::vector<std::string> result;
    result.reserve(ids.size());
    for (const auto id : ids) {
        const auto found = pieces.find(id);
        result.push_back(found == pieces.end() ? std::string() : found->second);
    }
    return result;
}

platform::neural::DictionaryFeatureProvider
AsrManager::preparePreprocessorInput(std::span<const float> samples,
                                     std::optional<std::int64_t> actualLength) {
    const auto n = static_cast<std::int64_t>(samples.size());
    auto audio = sharedMLArrayCache().getArray({1, n}, ElementType::Float32);
    if (n > 0)
        std::copy(samples.begin(), samples.end(), audio->data<float>());
    auto length = MultiArray::make({1}, ElementType::Int32);
    length->setValue(0, static_cast<double>(actualLength.value_or(n)));
    platform::neural::FeatureMap features;
    features.emplace("audio_signal", std::move(audio));
    features.emplace("audio_length", std::move(length));
    return platform::neural::DictionaryFeatureProvider(std::move(features));
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() {
    return progressEmitter_.ensureSession();
}

void AsrManager::reportProgress(double fraction) {
    progressEmitter_.report(fraction);
}

} // namespace corvenna
