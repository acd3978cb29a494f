#include "engine/synthesis/kokoro/kokoro_ane_model_store.h"

#include "engine/models/retry_policy.h"
#include "engine/synthesis/frontend/cjk/japanese_g2p.h"
#include "engine/synthesis/frontend/cjk/mandarin_bert_tokenizer.h"
#include "engine/synthesis/frontend/cjk/mandarin_g2p.h"
#include "engine/synthesis/frontend/cjk/mandarin_g2pw_model.h"
#include "engine/synthesis/frontend/cjk/mandarin_jieba_hmm.h"
#include "engine/synthesis/frontend/cjk/mandarin_jieba_hmm_tables.h"
#include "engine/synthesis/frontend/cjk/mandarin_pinyin_dict.h"
#include "engine/synthesis/frontend/cjk/mandarin_polyphone_catalog.h"
#include "engine/synthesis/frontend/european/french_g2p.h"
#include "engine/synthesis/frontend/european/multilingual_g2p_model.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_resource_downloader.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_assets.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_pipeline.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_voices.h"
#include "platform/task.h"

#include <cstdio>
#include <utility>

namespace corvenna {
namespace {

namespace fs = std::filesystem;

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

} // namespace

// One load shared by every caller that asks while it runs.
struct KokoroAneModelStore::LoadTask {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable_any finished;
    bool done = false;
    std::exception_ptr error;
};

struct KokoroAneModelStore::Loaded {
    std::map<KokoroAneStage, std::shared_ptr<platform::neural::Model>> models;
    std::shared_ptr<KokoroAneV3Pipeline> pipeline;
    std::shared_ptr<const KokoroAneVocab> vocab;
    fs::path repoDirectory;
    std::shared_ptr<const KokoroAneVoicePack> defaultVoicePack; // newer generation only
};

KokoroAneModelSources KokoroAneModelSources::defaults() {
    KokoroAneModelSources sources;
    sources.ensureModels = [](KokoroAneVariant variant, const std::optional<fs::path>& directory,
                              std::stop_token stop) {
        return KokoroAneResourceDownloader::ensureModels(variant, directory, nullptr, std::move(stop));
    };
    sources.ensureVoicePack = [](std::string_view voice, const fs::path& repoDirectory,
                                 KokoroAneVariant variant, std::stop_token stop) {
        return KokoroAneResourceDownloader::ensureVoicePack(voice, repoDirectory, variant, std::move(stop));
    };
    sources.ensureV3Assets = [](KokoroAneVariant variant, const std::optional<fs::path>& directory,
                                std::stop_token stop) {
        return KokoroAneV3Assets::ensure(variant, directory, std::move(stop));
    };
    sources.ensureV3Voice = [](std::string_view voice, KokoroAneVariant variant, const fs::path& root,
                               std::stop_token stop) {
        return KokoroAneV3Assets::ensureVoice(voice, variant, root, std::move(stop));
    };
    return sources;
}

KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory,
                                         KokoroAneComputeUnits computeUnits, KokoroAneVariant variant,
                                         KokoroAneVersion version, Environment environment)
    : directory_(std::move(directory)), computeUnits_(computeUnits), variant_(variant), version_(version),
      environment_(std::move(environment)) {}

KokoroAneModelStore::~KokoroAneModelStore() = default;

bool KokoroAneModelStore::isLoadedLocked() const {
    if (version_ == KokoroAneVersion::v3)
        return v3Pipeline_ && vocab_;
    return models_.size() == allKokoroAneStages.size() && vocab_;
}

bool KokoroAneModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoadedLocked();
}

void KokoroAneModelStore::loadIfNeeded(std::stop_token stop) {
    std::shared_ptr<LoadTask> task;
    bool runs = false;
    {
        std::lock_guard lock(mutex_);
        if (isLoadedLocked())
            return;
        if (!loadingTask_) {
            loadingTask_ = std::make_shared<LoadTask>();
            runs = true;
        }
        task = loadingTask_;
    }
    if (runs) {
        runLoad(task);
    } else {
        std::unique_lock lock(task->mutex);
        if (!task->finished.wait(lock, stop, [&] { return task->done; }))
            throw platform::CancellationError();
    }
    std::lock_guard lock(task->mutex);
    if (task->error)
        std::rethrow_exception(task->error);
}

// Runs on the first caller's thread; the others wait for its outcome.
void KokoroAneModelStore::runLoad(const std::shared_ptr<LoadTask>& task) {
    const auto stop = task->stop.get_token();
    std::exception_ptr error;
    try {
        auto loaded = version_ == KokoroAneVersion::v3 ? loadV3(stop) : loadLegacy(stop);
        throwIfStopped(stop);
        {
            std::lock_guard lock(mutex_);
            repoDirectory_ = loaded.repoDirectory;
            vocab_ = loaded.vocab;
            if (version_ == KokoroAneVersion::v3) {
                v3Pipeline_ = loaded.pipeline;
                voicePacks_[std::string(defaultVoice(variant_))] = loaded.defaultVoicePack;
            } else {
                models_ = std::move(loaded.models);
            }
        }
        if (version_ == KokoroAneVersion::legacy)
            voicePack(defaultVoice(variant_), stop);
    } catch (...) {
        // A load that cleanup() stopped ends as cancelled, whatever the interrupted step threw.
        error = stop.stop_requested() ? std::make_exception_ptr(platform::CancellationError())
                                      : std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        if (loadingTask_ == task)
            loadingTask_.reset();
    }
    {
        std::lock_guard lock(task->mutex);
        task->done = true;
        task->error = error;
    }
    task->finished.notify_all();
}

KokoroAneModelStore::Loaded KokoroAneModelStore::loadLegacy(const std::stop_token& stop) {
    Loaded loaded;
    loaded.repoDirectory = environment_.sources.ensureModels(variant_, directory_, stop);
    const auto& folder = loaded.repoDirectory;
    logger_.info("Loading 7 KokoroAne CoreML models from " + folder.string() + "...");
    const auto start = std::chrono::steady_clock::now();
    for (const auto stage : allKokoroAneStages) {
        const std::string name(bundleName(stage));
        const auto bundle = folder / name;
        if (!fs::exists(bundle))
            throw KokoroAneError::modelNotLoaded(name);
        platform::neural::ModelConfiguration configuration;
        configuration.computeUnits = computeUnits_.forStage(stage);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto stageStart = std::chrono::steady_clock::now();
        loaded.models[stage] = platform::neural::Model::load(bundle, configuration);
        logger_.info("  loaded " + name + " in " + formatted("%.0f", millisecondsSince(stageStart)) + " ms");
    }
    logger_.info("All 7 KokoroAne models loaded in " + formatted("%.2f", millisecondsSince(start) / 1000) +
                 "s");
    auto vocab = KokoroAneVocab::load(folder / "vocab.json");
    logger_.info("Loaded vocab (" + std::to_string(vocab.map().size()) + " entries)");
    loaded.vocab = std::make_shared<const KokoroAneVocab>(std::move(vocab));
    return loaded;
}

KokoroAneModelStore::Loaded KokoroAneModelStore::loadV3(const std::stop_token& stop) {
    // Before macOS 15 there is no newer generation; Linux reports no version and passes.
    if (const auto& os = environment_.osVersion; os && os->major < 15)
        throw KokoroAneError::inputProcessingFailed("ANE-v3 requires macOS 15 / iOS 18 or newer");
    KokoroAneV3Assets::validateVariant(variant_);
    const auto expected = KokoroAneComputeUnits::defaultUnits(environment_.osVersion);
    if (computeUnits_ != expected && computeUnits_ != KokoroAneComputeUnits::aneTailGpu())
        throw KokoroAneError::inputProcessingFailed(
            "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units");
    Loaded loaded;
    loaded.repoDirectory = environment_.sources.ensureV3Assets(variant_, directory_, stop);
    const auto& root = loaded.repoDirectory;
    loaded.vocab = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(root / "vocab.json"));
    const auto voiceFile = environment_.sources.ensureV3Voice(defaultVoice(variant_), variant_, root, stop);
    loaded.defaultVoicePack = std::make_shared<const KokoroAneVoicePack>(KokoroAneVoicePack::load(voiceFile));
    loaded.pipeline = std::make_shared<KokoroAneV3Pipeline>(root / "base", root / "fast", root / "decoder");
    return loaded;
}

std::shared_ptr<platform::neural::Model> KokoroAneModelStore::model(KokoroAneStage stage) const {
    std::lock_guard lock(mutex_);
    const auto found = models_.find(stage);
    if (found == models_.end())
        throw KokoroAneError::modelNotLoaded(std::string(bundleName(stage)));
    return found->second;
}

std::shared_ptr<const KokoroAneVocab> KokoroAneModelStore::vocab() const {
    std::lock_guard lock(mutex_);
    return vocab_;
}

KokoroAneVocab KokoroAneModelStore::vocabulary() const {
    const auto loaded = vocab();
    if (!loaded)
        throw KokoroAneError::modelNotLoaded("vocab.json");
    return *loaded;
}

std::shared_ptr<const KokoroAneVoicePack>
KokoroAneModelStore::readVoicePack(std::string_view voice, const fs::path& repoDirectory,
                                   const std::stop_token& stop) const {
    const auto file = version_ == KokoroAneVersion::v3
                          ? environment_.sources.ensureV3Voice(voice, variant_, repoDirectory, stop)
                          : environment_.sources.ensureVoicePack(voice, repoDirectory, variant_, stop);
    return std::make_shared<const KokoroAneVoicePack>(KokoroAneVoicePack::load(file));
}

std::shared_ptr<const KokoroAneVoicePack> KokoroAneModelStore::voicePack(std::string_view voice,
                                                                         std::stop_token stop) {
    fs::path repoDirectory;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = voicePacks_.find(voice); found != voicePacks_.end())
            return found->second;
        if (!repoDirectory_)
            throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");
        repoDirectory = *repoDirectory_;
    }
    auto pack = readVoicePack(voice, repoDirectory, stop);
    {
        std::lock_guard lock(mutex_);
        voicePacks_[std::string(voice)] = pack;
    }
    logger_.info("Loaded voice pack '" + std::string(voice) + "'");
    return pack;
}

KokoroAneStageTimings KokoroAneModelStore::stageTimings(const std::map<std::string, double>& timings) {
    KokoroAneStageTimings stages;
    const auto at = [&](const char* name) {
        const auto found = timings.find(name);
        return found == timings.end() ? 0.0 : found->second;
    };
    for (const auto& [name, milliseconds] : timings) {
        if (name == "Albert" || name.starts_with("Albert_"))
            stages.albert += milliseconds;
        if (name.starts_with("Decoder_"))
            stages.decoder += milliseconds;
    }
    stages.postAlbert = at("PostAlbert");
    stages.alignment = at("Alignment");
    stages.prosody = at("Prosody");
    stages.noise = at("Noise");
    stages.vocoder = at("Vocoder");
    stages.tail = at("Tail");
    stages.nativeSource = at("NativeSource");
    stages.generator = at("SourceGenerator");
    return stages;
}

KokoroAneSynthesisResult KokoroAneModelStore::synthesizeV3(std::span<const std::int32_t> inputIds,
                                                           std::span<const float> styleS,
                                                           std::span<const float> styleTimbre, float speed,
                                                           std::stop_token stop) const {
    std::shared_ptr<KokoroAneV3Pipeline> pipeline;
    {
        std::lock_guard lock(mutex_);
        pipeline = v3Pipeline_;
    }
    if (!pipeline)
        throw KokoroAneError::modelNotLoaded("ANE-v3");
    std::vector<float> style(styleTimbre.begin(), styleTimbre.end());
    style.insert(style.end(), styleS.begin(), styleS.end());
    auto run = pipeline->synthesize(inputIds, style, speed, std::move(stop));
    KokoroAneSynthesisResult result;
    result.samples = std::move(run.samples);
    result.sampleRate = KokoroAneConstants::sampleRate;
    result.encoderTokens = static_cast<std::int64_t>(inputIds.size());
    result.acousticFrames = run.acousticFrames;
    result.inputIds.assign(inputIds.begin(), inputIds.end());
    result.predictedDurations = std::move(run.predictedDurations);
    result.timings = stageTimings(run.timings);
    result.usedFastVocoder = run.usedFastVocoder;
    return result;
}

std::shared_ptr<const MandarinG2P> KokoroAneModelStore::mandarinG2PPipeline(std::stop_token stop) {
    namespace C = KokoroAneConstants;
    fs::path repoDirectory;
    MandarinCustomLexicon customLexicon;
    {
        std::lock_guard lock(mutex_);
        if (mandarinG2P_)
            return mandarinG2P_;
        if (variant_ != KokoroAneVariant::mandarin)
            throw KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
        if (!repoDirectory_)
            throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
        repoDirectory = *repoDirectory_;
    }
    const auto folder = KokoroAneResourceDownloader::ensureMandarinG2P(repoDirectory, nullptr, stop);
    auto dict = MandarinPinyinDict::load(folder / C::g2pPinyinSingleFile, folder / C::g2pPinyinPhrasesFile);
    std::shared_ptr<const MandarinJiebaHmm> jieba;
    if (const auto tables = KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repoDirectory, stop)) {
        try {
            jieba = std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables::load(*tables));
            logger_.info(
                "Loaded jieba HMM tables (emit chars=" + std::to_string(jieba->tables().emitCount()) + ")");
        } catch (const std::exception& error) {
            logger_.warning(std::string("Jieba HMM tables failed to parse (") + error.what() +
                            "); HMM segmentation disabled.");
        }
    }
    const auto g2pw = loadG2pwIfAvailable(repoDirectory, stop);
    const auto phrases = dict.phrases().size();
    const auto singles = dict.singles().size();
    auto built = std::make_shared<MandarinG2P>(std::move(dict), jieba, g2pw);
    std::lock_guard lock(mutex_);
    built->setCustomLexicon(mandarinCustomLexicon_);
    mandarinG2P_ = built;
    logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(phrases) +
                 ", singles=" + std::to_string(singles) + ", jieba=" + (jieba ? "true" : "false") +
                 ", g2pw=" + (g2pw ? "on" : "off") + ")");
    return built;
}

std::shared_ptr<MandarinG2pwModel>
KokoroAneModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory, const std::stop_token& stop) const {
    namespace C = KokoroAneConstants;
    const auto folder = KokoroAneResourceDownloader::ensureMandarinG2pw(repoDirectory, stop);
    if (!folder)
        return nullptr;
    try {
        auto tokenizer = MandarinBertTokenizer::load(*folder / C::g2pwVocabFile);
        auto catalog = MandarinPolyphoneCatalog::load(*folder / C::g2pwPolyphonicCharsFile);
        platform::neural::ModelConfiguration configuration;
        configuration.computeUnits = platform::neural::ComputeUnits::cpuAndNeuralEngine;
        auto model = platform::neural::Model::load(*folder / C::g2pwModelBundle, configuration);
        return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                                   512);
    } catch (const std::exception& error) {
        logger_.info(std::string("g2pW load failed (") + error.what() +
                     ") — Mandarin G2P will run dict-only");
        return nullptr;
    }
}

std::shared_ptr<JapaneseG2P> KokoroAneModelStore::japaneseG2PPipeline(std::stop_token stop) {
    std::optional<fs::path> repoDirectory;
    {
        std::lock_guard lock(mutex_);
        if (japaneseG2P_)
            return japaneseG2P_;
        if (variant_ != KokoroAneVariant::japanese)
            throw KokoroAneError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
        repoDirectory = repoDirectory_;
    }
    if (!repoDirectory)
        repoDirectory =
            KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant::japanese, directory_);
    const auto folder = KokoroAneResourceDownloader::ensureJapaneseG2P(*repoDirectory, stop);
    auto built = std::make_shared<JapaneseG2P>(folder);
    {
        std::lock_guard lock(mutex_);
        japaneseG2P_ = built;
    }
    logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
    return built;
}

std::shared_ptr<FrenchG2P> KokoroAneModelStore::frenchG2PPipeline(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (frenchG2P_)
            return frenchG2P_;
        if (variant_ != KokoroAneVariant::french)
            throw KokoroAneError::inputProcessingFailed("French G2P requested on a non-french store");
    }
    // The shared front-end folder of the default cache, whatever the store's own folder.
    const auto file = KokoroAneResourceDownloader::ensureLexiconCache(
        KokoroAneConstants::frenchLexiconCacheFile, std::nullopt, stop);
    auto lexicon = KokoroAneLexicon::load(file);
    const auto entries = lexicon.lower.size();
    auto built = std::make_shared<FrenchG2P>(
        std::move(lexicon), [](const std::string& word) -> std::optional<std::string> {
            KokoroAneResourceDownloader::ensureMultilingualG2PAssets(std::nullopt);
            const auto pieces =
                MultilingualG2PModel::shared().phonemize(word, MultilingualG2PLanguage::french);
            if (!pieces)
                return std::nullopt;
            std::string joined;
            for (const auto& piece : *pieces)
                joined += piece;
            return joined;
        });
    {
        std::lock_guard lock(mutex_);
        frenchG2P_ = built;
    }
    logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
    return built;
}

KokoroAneLexicon KokoroAneModelStore::spanishLexicon(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (spanishLexiconCache_)
            return *spanishLexiconCache_;
        if (spanishLexiconRetryAfter_ && environment_.now() < *spanishLexiconRetryAfter_)
            return KokoroAneLexicon::empty();
    }
    try {
        const auto file = KokoroAneResourceDownloader::ensureLexiconCache(
            KokoroAneConstants::spanishLexiconCacheFile, std::nullopt, stop);
        auto lexicon = KokoroAneLexicon::load(file);
        logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon.lower.size()) + " exceptions)");
        std::lock_guard lock(mutex_);
        spanishLexiconCache_ = lexicon;
        return lexicon;
    } catch (const std::exception& error) {
        if (RetryPolicy::isCancellation(std::current_exception()))
            throw;
        logger_.warning(std::string("Spanish lexicon unavailable (") + error.what() +
                        "); using spelling rules only");
        std::lock_guard lock(mutex_);
        spanishLexiconRetryAfter_ = environment_.now() + std::chrono::seconds(300);
        return KokoroAneLexicon::empty();
    }
}

void KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    std::lock_guard lock(mutex_);
    mandarinCustomLexicon_ = std::move(lexicon);
    if (mandarinG2P_) {
        // A new front end with the lexicon: calls already running keep the one they hold.
        auto updated = std::make_shared<MandarinG2P>(*mandarinG2P_);
        updated->setCustomLexicon(mandarinCustomLexicon_);
        mandarinG2P_ = std::move(updated);
    }
}

void KokoroAneModelStore::cleanup() {
    std::lock_guard lock(mutex_);
    if (loadingTask_)
        loadingTask_->stop.request_stop();
    v3Pipeline_.reset();
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
    japaneseG2P_.reset();
    frenchG2P_.reset();
    spanishLexiconCache_.reset();
    spanishLexiconRetryAfter_.reset();
}

} // namespace corvenna
