#include "engine/diarization/end_to_end/offline_sortformer_diarizer.h"

#include "engine/diarization/common/finite_samples.h"
#include "engine/diarization/end_to_end/sortformer_speaker_stitcher.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/sortformer_error.h"
#include "platform/task.h"

#include <algorithm>

namespace corvenna {

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : logger_("OfflineSortformerDiarizer"), config_(config),
      timelineConfig_(timelineConfig.value_or(DiarizerTimelineConfig::defaults(
          OfflineSortformerConfig::numSpeakers, OfflineSortformerConfig::frameDurationSeconds()))) {}

bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath,
                                           platform::neural::ComputeUnits computeUnits) {
    auto models = OfflineSortformerModels::load(config_, modelPath, computeUnits);
    std::lock_guard guard(lock_);
    models_ = std::move(models);
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::neural::ComputeUnits computeUnits,
                                                          const DownloadProgressHandler& progressHandler,
                                                          std::stop_token stop) {
    auto models = OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits,
                                                               progressHandler, std::move(stop));
    std::lock_guard guard(lock_);
    models_ = std::move(models);
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    std::lock_guard guard(lock_);
    models_ = std::move(models);
}

std::shared_ptr<DiarizerTimeline>
OfflineSortformerDiarizer::processComplete(const std::filesystem::path& audioFile, std::stop_token stop) {
    const auto samples = AudioConverter(OfflineSortformerConfig::sampleRate).resampleAudioFile(audioFile);
    return processComplete(samples, std::nullopt, std::move(stop));
}

std::shared_ptr<DiarizerTimeline>
OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                           std::optional<double> sourceSampleRate, std::stop_token stop) {
    std::lock_guard guard(lock_);
    if (!models_)
        throw SortformerError::notInitialized();
    if (firstNonFiniteSample(samples))
        throw SortformerError::invalidAudioData();
    std::vector<float> converted;
    if (sourceSampleRate && *sourceSampleRate != OfflineSortformerConfig::sampleRate && !samples.empty()) {
        converted = AudioConverter(OfflineSortformerConfig::sampleRate).resample(samples, *sourceSampleRate);
        samples = converted;
    }
    if (samples.empty())
        return std::make_shared<DiarizerTimeline>(timelineConfig_);
    const auto features = melSpectrogram_.computeFlatTransposed(samples, 0.0f);
    const std::int64_t M = features.melLength;
    if (M < 1)
        return std::make_shared<DiarizerTimeline>(timelineConfig_);

    constexpr std::int64_t W = OfflineSortformerConfig::windowOutputFrames;
    constexpr std::int64_t S = OfflineSortformerConfig::subsamplingFactor;
    constexpr std::int64_t G = OfflineSortformerConfig::numSpeakers;
    constexpr std::int64_t F = OfflineSortformerConfig::melFeatures;
    constexpr std::int64_t windowMel = OfflineSortformerConfig::windowMelFrames();
    const std::int64_t cappedOverlap = std::min<std::int64_t>(W - 1, config_.overlapOutputFrames);
    const std::int64_t overlap = std::max<std::int64_t>(0, cappedOverlap);
    const std::int64_t hop = (W - overlap) * S;
    const std::int64_t T = (M + S - 1) / S;
    std::vector<float> merged(static_cast<std::size_t>(T * G), 0.0f);
    std::vector<bool> filled(static_cast<std::size_t>(T), false);

    std::int64_t windows = 0;
    for (std::int64_t start = 0;;) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        const std::int64_t remaining = M - start;
        const std::int64_t valid = std::min(remaining, windowMel);
        const std::span<const float> slice(features.mel.data() + start * F,
                                           static_cast<std::size_t>(valid * F));
        const auto window = models_->runOffline(slice, valid);
        const std::int64_t usable =
            std::min({(valid + S - 1) / S, W, static_cast<std::int64_t>(window.size()) / G});
        const std::int64_t first = start / S;

        std::vector<std::int64_t> mapping(G);
        for (std::int64_t c = 0; c < G; ++c)
            mapping[static_cast<std::size_t>(c)] = c;
        if (windows != 0 && cappedOverlap >= 1 && T - first >= 0) {
            const std::int64_t shared = std::min({T - first, usable, overlap});
            if (shared >= 1) {
                const std::span<const float> globalBlock(merged.data() + first * G,
                                                         static_cast<std::size_t>(shared * G));
                const std::span<const float> windowBlock(window.data(), static_cast<std::size_t>(shared * G));
                mapping = SortformerSpeakerStitcher::alignment(globalBlock, windowBlock, shared, G);
            }
        }
        for (std::int64_t n = 0; n < usable && n < T - first; ++n) {
            const auto frame = static_cast<std::size_t>(first + n);
            for (std::int64_t c = 0; c < G; ++c) {
                const float value = window[static_cast<std::size_t>(n * G + c)];
                auto& target =
                    merged[frame * G + static_cast<std::size_t>(mapping[static_cast<std::size_t>(c)])];
                target = filled[frame] ? (target + value) * 0.5f : value;
            }
            filled[frame] = true;
        }
        windows += 1;
        if (remaining < windowMel)
            break;
        start += hop;
        if (start >= M)
            break;
    }
    logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(T) +
                 " frames");
    return std::make_shared<DiarizerTimeline>(std::move(merged), std::vector<float>{}, timelineConfig_, true);
}

} // namespace corvenna
