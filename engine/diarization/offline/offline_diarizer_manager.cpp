#include "engine/diarization/offline/offline_diarizer_manager.h"

#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/offline_embedding_extractor.h"
#include "engine/diarization/offline/plda_transform.h"
#include "engine/foundation/elapsed_seconds.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/zero_copy_diarizer_feature_provider.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/repo.h"

#include <chrono>
#include <limits>

namespace corvenna {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHostWarning =
    "macOS 14 has a known Apple BNNS bug that can crash offline diarization (EXC_BAD_ACCESS in libBNNS) when "
    "predictions run on the BNNS CPU path. Reproduced 1200/1200 with .cpuAndNeuralEngine on hosts without an "
    "ANE; "
    "serialization does not help. GPU-enabled routing (.all) is reported to stop reproduction but is "
    "unverified. "
    "Fixed in macOS 15.";

// Removes the diarizer's cache folder under `folder`; a missing folder is fine, a failed removal throws.
void purgeDiarizerRepo(const std::filesystem::path& folder) {
    const auto target = folder / folderName(Repo::diarizer);
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(target, error)))
        std::filesystem::remove_all(target);
}

// The caller's source, not owned: the caller keeps it alive while it uses the prepared value.
std::shared_ptr<const AudioSampleSource> borrowed(const AudioSampleSource& source) {
    return std::shared_ptr<const AudioSampleSource>(std::shared_ptr<const AudioSampleSource>(), &source);
}

std::filesystem::path standardized(const std::filesystem::path& folder) {
    return std::filesystem::absolute(folder).lexically_normal();
}

} // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config,
                                               HostMajorVersion hostMajorVersion)
    : logger_("OfflineDiarizer"), config_(std::move(config)), hostMajorVersion_(std::move(hostMajorVersion)) {
}

bool OfflineDiarizerManager::hasModels() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    std::lock_guard lock(mutex_);
    install(std::move(models));
}

void OfflineDiarizerManager::install(OfflineDiarizerModels models) {
    if (hostMajorVersion_) {
        if (const auto version = hostMajorVersion_(); version && *version == 14)
            logger_.warning(kHostWarning);
    }
    models_ = std::move(models);
    logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::prepareModels(
    const std::optional<std::filesystem::path>& directory,
    const std::optional<platform::neural::ModelConfiguration>& configuration, bool forceRedownload,
    std::stop_token stop) {
    std::lock_guard lock(mutex_);
    prepareModelsLocked(directory, configuration, forceRedownload, stop);
}

void OfflineDiarizerManager::prepareModelsLocked(
    const std::optional<std::filesystem::path>& directory,
    const std::optional<platform::neural::ModelConfiguration>& configuration, bool forceRedownload,
    std::stop_token stop) {
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    const auto folder = standardized(directory.value_or(OfflineDiarizerModels::defaultModelsDirectory()));
    if (forceRedownload) {
        try {
            purgeDiarizerRepo(folder);
        } catch (const std::exception& e) {
            logger_.warning("Failed to purge diarizer cache during forced reload: " + std::string(e.what()));
        }
    }
    OfflineDiarizerModels loaded;
    try {
        loaded = OfflineDiarizerModels::load(folder, configuration, nullptr, stop);
    } catch (const std::exception& first) {
        logger_.error("Initial offline diarizer model load failed: " + std::string(first.what()));
        logger_.info("Attempting fallback download and compilation");
        try {
            purgeDiarizerRepo(folder);
        } catch (const std::exception& e) {
            logger_.warning("Failed to remove cached diarizer repo before fallback: " +
                            std::string(e.what()));
        }
        try {
            loaded = OfflineDiarizerModels::load(folder, configuration, nullptr, stop);
        } catch (const std::exception& second) {
            logger_.error("Fallback offline diarizer model load failed: " + std::string(second.what()));
            throw;
        }
        install(loaded);
        prewarmModelsIfNeeded(loaded);
        logger_.info("Fallback download + compile completed in " +
                     number_text::fixed(loaded.compilationDuration, 2) + "s at " + folder.string());
        return;
    }
    install(loaded);
    prewarmModelsIfNeeded(loaded);
    logger_.info("Offline diarizer models loaded from " + folder.string());
}

void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
    auto start = Clock::now();
    try {
        const auto window = config_.samplesPerWindow();
        platform::neural::FeatureMap features;
        features.emplace("audio", platform::neural::MultiArray::make({1, 1, window},
                                                                     platform::neural::ElementType::Float32));
        models.segmentationModel->prediction(ZeroCopyDiarizerFeatureProvider(std::move(features)));
        logger_.debug("Segmentation model prewarmed in " + number_text::fixed(secondsSince(start), 3) + "s");
    } catch (const std::exception& e) {
        logger_.debug("Segmentation prewarm skipped: " + std::string(e.what()));
    }
    start = Clock::now();
    try {
        const auto window = config_.samplesPerWindow();
        const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                  PLDATransform(models.pldaRhoModel, models.pldaPsi),
                                                  config_);
        SegmentationOutput synthetic;
        synthetic.logProbs = {std::make_shared<const FrameMatrix>(FrameMatrix{1, 1, {0.0f}})};
        synthetic.speakerWeights = {std::make_shared<const FrameMatrix>(FrameMatrix{1, 1, {1.0f}})};
        synthetic.numChunks = 1;
        synthetic.numFrames = 1;
        synthetic.numSpeakers = 1;
        synthetic.chunkOffsets = {0.0};
        synthetic.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
        extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(window), 0.0f), synthetic);
        logger_.debug("Embedding stack prewarmed in " + number_text::fixed(secondsSince(start), 3) + "s");
    } catch (const std::exception& e) {
        logger_.debug("Embedding prewarm skipped: " + std::string(e.what()));
    }
}

DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path& file,
                                                  const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    std::lock_guard lock(mutex_);
    // Checked before the conversion, so that a configuration that cannot run costs no decoding.
    config_.validate();
    if (config_.segmentation.sampleRate > std::numeric_limits<int>::max())
        throw OfflineDiarizationError::invalidConfiguration("sampleRate is too large to convert a file to");
    const AudioSourceFactory factory;
    auto converted = factory.makeDiskBackedSource(file, static_cast<int>(config_.segmentation.sampleRate));
    const auto source = std::make_shared<const DiskBackedAudioSampleSource>(std::move(converted.source));
    struct Cleanup {
        const DiskBackedAudioSampleSource& source;
        ~Cleanup() { source.cleanup(); }
    } cleanup{*source};
    const auto prepared = prepareLocked(source, converted.loadDuration, progressCallback, stop);
    return clusterLocked(prepared);
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio,
                                                  const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    std::lock_guard lock(mutex_);
    const auto source = std::make_shared<const ArrayAudioSampleSource>(std::move(audio));
    return clusterLocked(prepareLocked(source, 0, progressCallback, stop));
}

DiarizationResult OfflineDiarizerManager::process(const AudioSampleSource& audioSource,
                                                  double audioLoadingSeconds,
                                                  const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    std::lock_guard lock(mutex_);
    return clusterLocked(prepareLocked(borrowed(audioSource), audioLoadingSeconds, progressCallback, stop));
}

PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio,
                                                    const ProgressCallback& progressCallback,
                                                    std::stop_token stop) {
    std::lock_guard lock(mutex_);
    return prepareLocked(std::make_shared<const ArrayAudioSampleSource>(std::move(audio)), 0,
                         progressCallback, stop);
}

PreparedDiarization OfflineDiarizerManager::prepare(const AudioSampleSource& audioSource,
                                                    double audioLoadingSeconds,
                                                    const ProgressCallback& progressCallback,
                                                    std::stop_token stop) {
    std::lock_guard lock(mutex_);
    return prepareLocked(borrowed(audioSource), audioLoadingSeconds, progressCallback, stop);
}

DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) {
    std::lock_guard lock(mutex_);
    return clusterLocked(prepared);
}

} // namespace corvenna
