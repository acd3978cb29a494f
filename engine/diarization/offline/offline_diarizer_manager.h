#pragma once

#include "engine/diarization/common/diarization_result.h"
#include "engine/diarization/offline/offline_diarizer_config.h"
#include "engine/diarization/offline/offline_diarizer_models.h"
#include "engine/diarization/offline/prepared_diarization.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_sample_source.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace corvenna {

// The offline speaker diarizer: who spoke when in a whole recording. Make one with a configuration, give it
// models (initialize, or prepareModels to fetch them), then process files, samples or sources. Each public
// call takes the manager's lock, so calls from several threads run one after another. A run's failure leaves
// the manager usable with its models.
class OfflineDiarizerManager {
public:
    // (processed chunks, estimated chunks), called from the segmentation worker's thread once per chunk.
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;
    // The major version of the one host system whose CPU path is known to crash offline diarization; none on
    // every other system. Tests inject one.
    using HostMajorVersion = std::function<std::optional<int>()>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaults(),
                                    HostMajorVersion hostMajorVersion = nullptr);

    // Installs the models (no prewarming).
    void initialize(OfflineDiarizerModels models);

    // Loads the models from `directory` (the models root when none), downloading them when missing, installs
    // and prewarms them; with models installed and no forced reload it does nothing. A failed load purges the
    // diarizer's cache folder and tries once more; the second failure is thrown.
    void
    prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                  const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt,
                  bool forceRedownload = false, std::stop_token stop = {});

    // A file of any format the audio decoder reads; it is converted into a temporary 16 kHz sample file that
    // is deleted whatever happens. Conversion errors pass through unchanged.
    DiarizationResult process(const std::filesystem::path& file,
                              const ProgressCallback& progressCallback = nullptr, std::stop_token stop = {});
    // Mono samples at the configured rate.
    DiarizationResult process(std::vector<float> audio, const ProgressCallback& progressCallback = nullptr,
                              std::stop_token stop = {});
    // Any source at the configured rate; audioLoadingSeconds is reported in the timings.
    DiarizationResult process(const AudioSampleSource& audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progressCallback = nullptr, std::stop_token stop = {});

    // The first half of a run: segmentation and embedding extraction on two threads. The prepared value of a
    // source refers to it: the caller keeps the source alive while it uses the value.
    PreparedDiarization prepare(std::vector<float> audio, const ProgressCallback& progressCallback = nullptr,
                                std::stop_token stop = {});
    PreparedDiarization prepare(const AudioSampleSource& audioSource, double audioLoadingSeconds,
                                const ProgressCallback& progressCallback = nullptr,
                                std::stop_token stop = {});

    // The second half: clustering, assignment, speaker turns and the result.
    DiarizationResult cluster(const PreparedDiarization& prepared);

    const OfflineDiarizerConfig& config() const { return config_; }
    bool hasModels() const;

private:
    void install(OfflineDiarizerModels models);
    void prepareModelsLocked(const std::optional<std::filesystem::path>& directory,
                             const std::optional<platform::neural::ModelConfiguration>& configuration,
                             bool forceRedownload, std::stop_token stop);
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
    PreparedDiarization prepareLocked(std::shared_ptr<const AudioSampleSource> source,
                                      double audioLoadingSeconds, const ProgressCallback& progressCallback,
                                      std::stop_token stop);
    DiarizationResult clusterLocked(const PreparedDiarization& prepared) const;

    mutable std::mutex mutex_;
    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
    HostMajorVersion hostMajorVersion_;
};

} // namespace corvenna
