#include "engine/diarization/chunked/diarizer_manager.h"

#include "engine/diarization/common/finite_samples.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/audio_validation.h"
#include "engine/foundation/diarizer_error.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvenna {
namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Whole seconds, halves away from zero; none for a value that is not finite or out of a sane range.
std::optional<std::int64_t> wholeSeconds(float seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e6f)
        return std::nullopt;
    return std::llround(seconds);
}

} // namespace

DiarizerManager::DiarizerManager(DiarizerConfig config)
    : logger_("Diarizer"), config_(config),
      speakerManager_(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f,
                      config.minSpeechDuration, config.minEmbeddingUpdateDuration) {}

std::shared_ptr<platform::neural::Model> DiarizerManager::segmentationModel() const {
    return models_ ? models_->segmentationModel : nullptr;
}

void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    embeddingExtractor_.emplace(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = std::move(models);
}

void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

bool DiarizerManager::validateEmbedding(std::span<const float> embedding) const {
    return AudioValidation::validateEmbedding(embedding);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
    return AudioValidation::validateAudio(samples);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    if (!embeddingExtractor_ || !models_)
        throw DiarizerError::notInitialized();
    if (firstNonFiniteSample(samples))
        throw DiarizerError::invalidAudioData();
    const auto* output = models_->segmentationModel->description().output("segments");
    if (output == nullptr || !output->multiArrayConstraint ||
        output->multiArrayConstraint->shape.size() < 2 || output->multiArrayConstraint->shape[1] < 1)
        throw DiarizerError::processingFailed(
            "Cannot determine segmentation frame count from model output shape");
    const auto frames = static_cast<std::size_t>(output->multiArrayConstraint->shape[1]);
    const auto embeddings =
        embeddingExtractor_->getEmbeddings(samples, {std::vector<float>(frames, 1.0f)}, 10.0f);
    if (embeddings.empty())
        throw DiarizerError::embeddingExtractionFailed();
    return embeddings.front();
}

DiarizationResult
DiarizerManager::performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate,
                                            double atTime,
                                            const std::function<void(double)>& progressHandler) {
    if (!models_)
        throw DiarizerError::notInitialized();
    if (firstNonFiniteSample(samples))
        throw DiarizerError::invalidAudioData();
    if (sampleRate < 1)
        throw DiarizerError::processingFailed("The sample rate must be at least 1 Hz, not " +
                                              std::to_string(sampleRate));
    const auto duration = wholeSeconds(config_.chunkDuration);
    const auto overlap = wholeSeconds(config_.chunkOverlap);
    if (!duration || *duration < 1)
        throw DiarizerError::processingFailed("chunkDuration must round to at least 1 second");
    if (!overlap || *overlap < 0 || *overlap >= *duration)
        throw DiarizerError::processingFailed(
            "chunkOverlap must round to at least 0 and below chunkDuration, so "
            "that chunks move on");

    // The models take 16 kHz audio; other rates are converted first.
    std::vector<float> converted;
    if (sampleRate != 16000 && !samples.empty()) {
        converted = AudioConverter(16000.0).resample(samples, static_cast<double>(sampleRate));
        samples = converted;
    }
    sampleRate = 16000;
    const std::int64_t chunkSize = sampleRate * *duration;
    const std::int64_t step = chunkSize - sampleRate * *overlap;
    std::vector<float> chunkBuffer(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 1)), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    ChunkTimings sums;
    const auto total = static_cast<std::int64_t>(samples.size());
    for (std::int64_t chunkStart = 0; chunkStart < total; chunkStart += step) {
        const auto end = std::min(chunkStart + chunkSize, total);
        const auto chunk =
            samples.subspan(static_cast<std::size_t>(chunkStart), static_cast<std::size_t>(end - chunkStart));
        const double chunkOffset = static_cast<double>(chunkStart) / static_cast<double>(sampleRate) + atTime;
        auto result = processChunkWithSpeakerTracking(chunk, chunkOffset, *models_, chunkSize, chunkBuffer);
        segments.insert(segments.end(), std::make_move_iterator(result.segments.begin()),
                        std::make_move_iterator(result.segments.end()));
        sums.segmentationSeconds += result.timings.segmentationSeconds;
        sums.embeddingSeconds += result.timings.embeddingSeconds;
        sums.clusteringSeconds += result.timings.clusteringSeconds;
        if (progressHandler)
            progressHandler(static_cast<double>(std::min(chunkStart + step, total)) /
                            static_cast<double>(total));
    }
    if (progressHandler)
        progressHandler(1.0);
    const auto postStart = Clock::now();
    const auto postEnd = Clock::now();

    DiarizationResult result;
    result.segments = std::move(segments);
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        for (const auto& [id, speaker] : speakerManager_.getAllSpeakers())
            database.emplace(id, speaker.currentEmbedding);
        result.speakerDatabase = std::move(database);
        result.timings =
            PipelineTimings(models_->compilationDuration, 0, sums.segmentationSeconds, sums.embeddingSeconds,
                            sums.clusteringSeconds, secondsBetween(postStart, postEnd));
    }
    return result;
}

DiarizerManager::ChunkResult
DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                                 const DiarizerModels& models, std::int64_t chunkSize,
                                                 std::vector<float>& chunkBuffer) {
    const auto chunkStart = Clock::now();
    if (static_cast<std::int64_t>(chunkBuffer.size()) != chunkSize)
        chunkBuffer.assign(static_cast<std::size_t>(chunkSize), 0.0f);
    std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
    const auto copied = std::min(chunk.size(), chunkBuffer.size());
    std::copy_n(chunk.begin(), copied, chunkBuffer.begin());
    const std::span<const float> buffer(chunkBuffer);

    const auto segmentation =
        segmentationProcessor_.getSegments(buffer, *models.segmentationModel, segmentationLength).segments;
    const auto embeddingStart = Clock::now();
    if (!embeddingExtractor_)
        throw DiarizerError::notInitialized();
    const auto& frames = segmentation.front();
    const std::size_t numFrames = frames.size();
    const std::size_t numSpeakers = frames.empty() ? 0 : frames.front().size();
    std::vector<std::vector<float>> masks(numSpeakers, std::vector<float>(numFrames, 0.0f));
    for (std::size_t f = 0; f < numFrames; ++f) {
        float sum = 0;
        for (const float value : frames[f])
            sum += value;
        const float weight = sum < 2.0f ? 1.0f : 0.0f;
        for (std::size_t s = 0; s < numSpeakers; ++s)
            masks[s][f] = weight * frames[f][s];
    }
    const auto embeddings = embeddingExtractor_->getEmbeddings(buffer, masks, config_.minActiveFramesCount);
    const auto clusteringStart = Clock::now();

    const auto activities = calculateSpeakerActivities(frames);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < numSpeakers; ++i) {
        const float activity = activities[i];
        if (!(activity > config_.minActiveFramesCount) || i >= embeddings.size() ||
            !AudioValidation::validateEmbedding(embeddings[i])) {
            ids.emplace_back();
            continue;
        }
        const auto speaker = speakerManager_.assignSpeaker(
            embeddings[i], static_cast<float>(activity * frameStep), activity / 100.0f);
        ids.push_back(speaker ? speaker->id() : std::string());
    }
    const auto clusteringEnd = Clock::now();
    auto segments = createTimedSegments(frames, SlidingWindow{chunkOffset, frameDuration, frameStep},
                                        embeddings, ids, activities);
    return {std::move(segments),
            {secondsBetween(chunkStart, embeddingStart), secondsBetween(embeddingStart, clusteringStart),
             secondsBetween(clusteringStart, clusteringEnd)}};
}

std::vector<float>
DiarizerManager::calculateSpeakerActivities(const std::vector<std::vector<float>>& frames) {
    std::vector<float> activities(frames.empty() ? 0 : frames.front().size(), 0.0f);
    for (const auto& frame : frames) {
        for (std::size_t s = 0; s < activities.size() && s < frame.size(); ++s)
            activities[s] += frame[s];
    }
    return activities;
}

std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(
    const std::vector<std::vector<float>>& binarizedSegments, const SlidingWindow& slidingWindow,
    const std::vector<std::vector<float>>& embeddings, const std::vector<std::string>& speakerIds,
    const std::vector<float>& speakerActivities) const {
    const auto numFrames = static_cast<std::int64_t>(binarizedSegments.size());
    const std::size_t numSpeakers = binarizedSegments.empty() ? 0 : binarizedSegments.front().size();
    const double chunkEnd = slidingWindow.start + static_cast<double>(numFrames) * slidingWindow.step;
    std::vector<TimedSpeakerSegment> segments;
    for (std::size_t i = 0; i < numSpeakers && i < speakerActivities.size(); ++i) {
        const float activity = speakerActivities[i];
        if (activity < config_.minActiveFramesCount)
            continue;
        const auto emit = [&](std::int64_t startFrame, std::int64_t endFrame, double endTime) {
            if (i >= speakerIds.size() || i >= embeddings.size() || speakerIds[i].empty())
                return;
            const double startTime =
                slidingWindow.start + static_cast<double>(startFrame) * slidingWindow.step;
            if (!(static_cast<float>(endTime - startTime) >= config_.minSpeechDuration))
                return;
            const auto& embedding = embeddings[i];
            float squares = 0;
            for (const float value : embedding)
                squares += value * value;
            const float quality = (activity / static_cast<float>(endFrame - startFrame)) *
                                  std::min(std::sqrt(squares) / 10.0f, 1.0f);
            segments.emplace_back(speakerIds[i], embedding, static_cast<float>(startTime),
                                  static_cast<float>(endTime), quality);
        };
        bool speaking = false;
        std::int64_t start = 0;
        for (std::int64_t f = 0; f < numFrames; ++f) {
            const auto& frame = binarizedSegments[static_cast<std::size_t>(f)];
            bool otherActive = false;
            for (std::size_t k = 0; k < frame.size(); ++k) {
                if (k != i && frame[k] > 0.3f)
                    otherActive = true;
            }
            const float threshold = otherActive ? 0.15f : 0.3f;
            const float value = frame[i];
            if (value > threshold && !speaking) {
                speaking = true;
                start = f;
            } else if (value <= threshold && speaking) {
                emit(start, f, slidingWindow.start + static_cast<double>(f) * slidingWindow.step);
                speaking = false;
            }
        }
        if (speaking)
            emit(start, numFrames, chunkEnd);
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
                         return a.startTimeSeconds < b.startTimeSeconds;
                     });
    return segments;
}

} // namespace corvenna
