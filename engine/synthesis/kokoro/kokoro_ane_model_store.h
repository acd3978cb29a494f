#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/frontend/cjk/mandarin_custom_lexicon.h"
#include "engine/synthesis/frontend/european/kokoro_ane_lexicon.h"
#include "engine/synthesis/frontend/kokoro_ane_variant.h"
#include "engine/synthesis/kokoro/kokoro_ane_compute_units.h"
#include "engine/synthesis/kokoro/kokoro_ane_constants.h"
#include "engine/synthesis/kokoro/kokoro_ane_synthesizer.h"
#include "engine/synthesis/kokoro/kokoro_ane_vocab.h"
#include "engine/synthesis/kokoro/kokoro_ane_voice_pack.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvenna {

class FrenchG2P;
class JapaneseG2P;
class KokoroAneV3Pipeline;
class MandarinG2P;
class MandarinG2pwModel;

// Where the files come from; each blocks and may throw. The defaults download through the Kokoro
// resource downloader.
struct KokoroAneModelSources {
    // The repository folder holding the variant's seven stage bundles, "vocab.json" and default voice.
    std::function<std::filesystem::path(
        KokoroAneVariant, const std::optional<std::filesystem::path>& directory, std::stop_token)>
        ensureModels;
    // A seven-stage voice file under the repository folder.
    std::function<std::filesystem::path(std::string_view voice, const std::filesystem::path& repoDirectory,
                                        KokoroAneVariant, std::stop_token)>
        ensureVoicePack;
    // The newer generation's asset folder ("base", "fast", "decoder", "vocab.json").
    std::function<std::filesystem::path(
        KokoroAneVariant, const std::optional<std::filesystem::path>& directory, std::stop_token)>
        ensureV3Assets;
    // A newer-generation voice file under the asset folder.
    std::function<std::filesystem::path(std::string_view voice, KokoroAneVariant,
                                        const std::filesystem::path& root, std::stop_token)>
        ensureV3Voice;

    static KokoroAneModelSources defaults();
};

struct KokoroAneModelStoreEnvironment {
    using Clock = std::chrono::steady_clock;

    KokoroAneModelSources sources = KokoroAneModelSources::defaults();
    std::optional<KokoroAneOsVersion> osVersion; // none on Linux
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// Everything one Kokoro engine loads from disk: the seven stage models or the bucketed newer pipeline, the
// phoneme vocabulary, voice packs on demand, and the language's text front end on demand. Thread-safe: one
// mutex guards the fields and is never held across a download, a model load or a synthesis. Concurrent
// loads share one load and its outcome; a failed load is tried again by the next call.
class KokoroAneModelStore : public KokoroAneStageModels {
public:
    using Clock = std::chrono::steady_clock;

    using Sources = KokoroAneModelSources;
    using Environment = KokoroAneModelStoreEnvironment;

    KokoroAneModelStore(std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                        KokoroAneVariant variant, KokoroAneVersion version, Environment environment = {});
    ~KokoroAneModelStore() override;

    KokoroAneVersion version() const { return version_; }
    KokoroAneVariant variant() const { return variant_; }
    bool isLoaded() const;

    // Loads unless loaded; joins a load in flight and shares its outcome. Throws the load's error, or
    // platform::CancellationError when `stop` ends this caller's wait or cleanup() stopped the load.
    void loadIfNeeded(std::stop_token stop = {});

    // Throws KokoroAneError modelNotLoaded naming the stage's bundle when the stage is not loaded.
    std::shared_ptr<platform::neural::Model> model(KokoroAneStage stage) const override;
    // Throws modelNotLoaded "vocab.json" before a load.
    KokoroAneVocab vocabulary() const;
    std::shared_ptr<const KokoroAneVocab> vocab() const;
    // Loaded on first use and kept. Throws modelNotLoaded "voice pack (repo not initialized)" before a load.
    std::shared_ptr<const KokoroAneVoicePack> voicePack(std::string_view voice, std::stop_token stop = {});

    // One piece through the newer pipeline; the style row is assembled timbre half first. Throws
    // modelNotLoaded "ANE-v3" without a loaded pipeline.
    KokoroAneSynthesisResult synthesizeV3(std::span<const std::int32_t> inputIds,
                                          std::span<const float> styleS, std::span<const float> styleTimbre,
                                          float speed, std::stop_token stop = {}) const;
    // The newer pipeline's timing map as stage timings.
    static KokoroAneStageTimings stageTimings(const std::map<std::string, double>& timings);

    // The language front ends, built on first request and kept until cleanup().
    std::shared_ptr<const MandarinG2P> mandarinG2PPipeline(std::stop_token stop = {});
    std::shared_ptr<JapaneseG2P> japaneseG2PPipeline(std::stop_token stop = {});
    std::shared_ptr<FrenchG2P> frenchG2PPipeline(std::stop_token stop = {});
    // The empty lexicon when the file cannot be had, and then no new attempt for 300 seconds; only a stop is
    // thrown, and it blocks no later attempt.
    KokoroAneLexicon spanishLexicon(std::stop_token stop = {});
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

    // Stops a load in flight and drops everything loaded; the Mandarin custom lexicon stays.
    void cleanup();

private:
    struct LoadTask;
    struct Loaded;

    Loaded loadLegacy(const std::stop_token& stop);
    Loaded loadV3(const std::stop_token& stop);
    void runLoad(const std::shared_ptr<LoadTask>& task);
    std::shared_ptr<const KokoroAneVoicePack> readVoicePack(std::string_view voice,
                                                            const std::filesystem::path& repoDirectory,
                                                            const std::stop_token& stop) const;
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory,
                                                           const std::stop_token& stop) const;
    bool isLoadedLocked() const;

    AppLogger logger_{"KokoroAneModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const KokoroAneComputeUnits computeUnits_;
    const KokoroAneVariant variant_;
    const KokoroAneVersion version_;
    const Environment environment_;

    mutable std::mutex mutex_;
    std::shared_ptr<LoadTask> loadingTask_;
    std::shared_ptr<KokoroAneV3Pipeline> v3Pipeline_;
    std::map<KokoroAneStage, std::shared_ptr<platform::neural::Model>> models_;
    std::shared_ptr<const KokoroAneVocab> vocab_;
    std::map<std::string, std::shared_ptr<const KokoroAneVoicePack>, std::less<>> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<const MandarinG2P> mandarinG2P_;
    std::shared_ptr<JapaneseG2P> japaneseG2P_;
    std::shared_ptr<FrenchG2P> frenchG2P_;
    std::optional<KokoroAneLexicon> spanishLexiconCache_;
    std::optional<Clock::time_point> spanishLexiconRetryAfter_;
    MandarinCustomLexicon mandarinCustomLexicon_;
};

} // namespace corvenna
