#include "engine/synthesis/supertonic3/supertonic3_manager.h"

#include "engine/foundation/data_file.h"
#include "engine/foundation/number_text.h"
#include "engine/synthesis/supertonic3/supertonic3_error.h"
#include "engine/synthesis/supertonic3/supertonic3_model_store.h"
#include "engine/synthesis/supertonic3/supertonic3_text_chunker.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/task.h"

#include <cmath>

namespace corvenna {

Supertonic3Manager::Supertonic3Manager(std::optional<std::filesystem::path> directory,
                                       platform::neural::ComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), vectorEstimatorOption_(vectorEstimator) {
}

std::unique_ptr<Supertonic3Manager>
Supertonic3Manager::downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                      platform::neural::ComputeUnits computeUnits,
                                      Supertonic3VectorEstimator vectorEstimator, std::stop_token stop) {
    auto manager =
        std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
    manager->initialize(stop);
    return manager;
}

bool Supertonic3Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void Supertonic3Manager::initialize(std::stop_token stop) {
    if (isAvailable())
        return;
    auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
    store->loadIfNeeded(stop);
    const auto folder = store->repoDirectory();
    if (!folder)
        throw Supertonic3Error::notInitialized();
    std::vector<std::int64_t> indexer;
    try {
        indexer = platform::decodeJson<std::vector<std::int64_t>>(
            platform::parseJson(readDataFile(store->unicodeIndexerURL())), "unicode_indexer.json");
    } catch (...) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(
            platform::describe(std::current_exception(), "unknown error"));
    }
    {
        std::lock_guard lock(mutex_);
        store_ = store;
        synthesizer_ = std::make_shared<const Supertonic3Synthesizer>(
            store, Supertonic3UnicodeProcessor(std::move(indexer)));
    }
    logger_.info("Supertonic-3 ready (compute units: " + std::string(platform::toString(computeUnits_)) +
                 ")");
}

Supertonic3Manager::Result Supertonic3Manager::synthesize(std::string_view text, std::string_view language,
                                                          const Supertonic3VoiceStyle& style, int totalSteps,
                                                          float speed, float silenceDuration,
                                                          std::stop_token stop) {
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
        store = store_;
    }
    if (!synthesizer)
        throw Supertonic3Error::notInitialized();
    const int maxLen = Supertonic3Constants::isCjkLanguage(language)
                           ? Supertonic3Constants::maxChunkLengthCJK
                           : Supertonic3Constants::maxChunkLengthLatin;
    const std::vector<std::string> chunks = Supertonic3TextChunker::chunk(text, maxLen);
    if (chunks.empty())
        throw Supertonic3Error::emptyText();
    const int sampleRate = store->config().ae.sampleRate;
    const double silenceSamples = static_cast<double>(silenceDuration) * sampleRate;
    if (!std::isfinite(silenceSamples) || std::abs(silenceSamples) > 2147483647.0)
        throw Supertonic3Error::inferenceFailed("silence",
                                                "silence duration " + number_text::shortest(silenceDuration) +
                                                    " s is not a finite number of seconds in range");
    const auto silenceCount = static_cast<std::int64_t>(silenceSamples);
    Result result;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        auto output = synthesizer->infer(chunks[i], language, style, totalSteps, speed, stop);
        if (i == 0) {
            result.samples = std::move(output.samples);
            result.duration = output.duration;
            continue;
        }
        if (silenceCount > 0)
            result.samples.insert(result.samples.end(), static_cast<std::size_t>(silenceCount), 0.0f);
        result.samples.insert(result.samples.end(), output.samples.begin(), output.samples.end());
        result.duration += output.duration + silenceDuration;
    }
    return result;
}

void Supertonic3Manager::cleanup() {
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    if (store)
        store->unload();
}

} // namespace corvenna
