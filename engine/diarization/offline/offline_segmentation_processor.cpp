#include "engine/diarization/offline/offline_segmentation_processor.h"

#include "engine/diarization/common/vdsp_operations.h"
#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/offline_profiling.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/zero_copy_diarizer_feature_provider.h"
#include "platform/task.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace corvenna {
namespace {

using number_text::fixed;
using platform::neural::ElementType;
using platform::neural::MultiArrayPtr;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMaxWindowsPerCall = 32;
constexpr std::int64_t kPowersetSize = 8;

void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

platform::neural::FeatureMap audioInput(const MultiArrayPtr& array) {
    platform::neural::FeatureMap features;
    features.emplace("audio", array);
    return features;
}

// "segments", else "log_prob", else the first multi-array among the output's names.
MultiArrayPtr chooseOutput(const platform::neural::FeatureProvider& output) {
    for (const char* name : {"segments", "log_prob"}) {
        if (auto array = output.multiArray(name))
            return array;
    }
    for (const auto& name : output.featureNames()) {
        if (auto array = output.multiArray(name))
            return array;
    }
    std::string names;
    for (const auto& name : output.featureNames())
        names += (names.empty() ? "\"" : ", \"") + name + "\"";
    throw OfflineDiarizationError::processingFailed(
        "Segmentation model missing expected multiarray output. Available: [" + names + "]");
}

std::string listText(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// Diagnostics of one run; they never change the results.
struct Accumulators {
    std::array<std::int64_t, kPowersetSize> histogram{};
    std::array<float, kPowersetSize> probabilitySums{};
    std::int64_t maskSpeechFrames = 0;
    std::int64_t speechFrames = 0;
    double winningSum = 0;
    float winningMin = 1.0f;
    float winningMax = 0.0f;
    double emptyClassSum = 0;
    std::array<std::int64_t, 9> thresholdCounts{};
    std::int64_t windows = 0;
    Clock::duration prepareTotal{};
    Clock::duration predictionTotal{};
};

constexpr std::array<float, 9> kThresholds{0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f, 0.99f, 0.995f, 0.999f};

} // namespace

const std::array<std::vector<int>, 8>& OfflineSegmentationProcessor::powerset() {
    static const std::array<std::vector<int>, 8> table{
        {{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}}};
    return table;
}

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::neural::Model& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler,
                                                         std::stop_token stop) const {
    const std::int64_t totalSamples = audioSource.sampleCount();
    if (totalSamples <= 0)
        throw OfflineDiarizationError::noSpeechDetected();
    const std::int64_t window = config.samplesPerWindow();
    const std::int64_t step = config.samplesPerStep();
    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const double windowSeconds = config.segmentation.windowDurationSeconds;
    const float onset = config.segmentation.speechOnsetThreshold;
    logger_.debug("Offline segmentation: chunkSize=" + std::to_string(window) +
                  ", stepSize=" + std::to_string(step) + ", totalSamples=" + std::to_string(totalSamples));

    SegmentationOutput output;
    Accumulators stats;
    std::vector<float> windowBuffer(static_cast<std::size_t>(window), 0.0f);
    bool delivering = static_cast<bool>(chunkHandler);
    std::int64_t chunkCounter = 0;
    std::int64_t previousOffset = -1;

    // One throw-away prediction on silence primes the model.
    try {
        auto warmup = memoryOptimizer_->getPooledBuffer(
            "offline_segmentation_warmup_" + std::to_string(window), {1, 1, window}, ElementType::Float32);
        platform::neural::fill(*warmup, 0);
        segmentationModel.prediction(ZeroCopyDiarizerFeatureProvider(audioInput(warmup)));
    } catch (const std::exception& e) {
        logger_.debug("Segmentation warmup skipped due to error: " + std::string(e.what()));
    }
    checkCancellation(stop);

    // Fills the window buffer with samples [offset, offset + W), zeros past the end, reusing the overlap
    // with the previous window; every new sample must be finite.
    const auto populateWindow = [&](std::int64_t offset) {
        std::int64_t firstNew = offset;
        std::int64_t newCount = 0;
        float* buffer = windowBuffer.data();
        if (step < window && previousOffset >= 0 && previousOffset + step == offset) {
            const std::int64_t kept = window - step;
            std::memmove(buffer, buffer + step, static_cast<std::size_t>(kept) * sizeof(float));
            firstNew = offset + kept;
            newCount = std::max<std::int64_t>(0, std::min(step, totalSamples - firstNew));
            std::fill(buffer + kept, buffer + window, 0.0f);
            if (newCount > 0)
                audioSource.copySamples(std::span<float>(buffer + kept, static_cast<std::size_t>(step)),
                                        firstNew, newCount);
        } else {
            newCount = std::max<std::int64_t>(0, std::min(totalSamples - offset, window));
            std::fill(windowBuffer.begin(), windowBuffer.end(), 0.0f);
            if (newCount > 0)
                audioSource.copySamples(windowBuffer, offset, newCount);
        }
        const float* fresh = buffer + (firstNew - offset);
        for (std::int64_t i = 0; i < newCount; ++i) {
            if (!std::isfinite(fresh[i])) {
                const double seconds = static_cast<double>(firstNew + i) / sampleRate;
                throw OfflineDiarizationError::processingFailed("Audio sample at " + fixed(seconds, 3) +
                                                                "s is not a finite number");
            }
        }
        previousOffset = offset;
    };

    std::int64_t nextOffset = 0;
    std::int64_t frames = 0;
    double frameDuration = 0;
    std::vector<float> logRow;
    while (nextOffset < totalSamples) {
        std::vector<std::int64_t> offsets;
        offsets.reserve(kMaxWindowsPerCall);
        while (nextOffset < totalSamples && static_cast<std::int64_t>(offsets.size()) < kMaxWindowsPerCall) {
            offsets.push_back(nextOffset);
            nextOffset += step;
        }
        const auto n = static_cast<std::int64_t>(offsets.size());
        auto input = memoryOptimizer_->getPooledBuffer("offline_segmentation_audio_" + std::to_string(n) +
                                                           "_" + std::to_string(window),
                                                       {n, 1, window}, ElementType::Float32);
        const auto prepareStart = Clock::now();
        float* rows = input->data<float>();
        for (std::int64_t i = 0; i < n; ++i) {
            populateWindow(offsets[static_cast<std::size_t>(i)]);
            std::copy(windowBuffer.begin(), windowBuffer.end(), rows + i * window);
        }
        stats.prepareTotal += Clock::now() - prepareStart;
        stats.windows += n;

        platform::neural::DictionaryFeatureProvider result;
        {
            offline_profiling::Interval interval("Segmentation Model Prediction");
            checkCancellation(stop);
            const auto predictionStart = Clock::now();
            result = segmentationModel.prediction(ZeroCopyDiarizerFeatureProvider(audioInput(input)));
            stats.predictionTotal += Clock::now() - predictionStart;
        }
        const auto array = chooseOutput(result);
        const auto& shape = array->shape();
        std::int64_t batches = 1, classes = 0;
        if (shape.size() == 2) {
            frames = shape[0];
            classes = shape[1];
        } else if (shape.size() == 3) {
            batches = shape[0];
            frames = shape[1];
            classes = shape[2];
        } else {
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                            listText(shape));
        }
        if (classes > kPowersetSize) {
            logger_.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                          std::to_string(kPowersetSize) + " powerset entries available");
        }
        frameDuration = windowSeconds / static_cast<double>(frames);
        // Read through the array's own element type and strides.
        const std::vector<float> values = platform::neural::floatValues(*array);
        logRow.resize(static_cast<std::size_t>(classes));
        const std::int64_t chunks = std::min(batches, n);
        for (std::int64_t b = 0; b < chunks; ++b) {
            const double offsetSeconds =
                static_cast<double>(offsets[static_cast<std::size_t>(b)]) / sampleRate;
            output.chunkOffsets.push_back(offsetSeconds);
            auto logProbs = std::make_shared<FrameMatrix>();
            auto weights = std::make_shared<FrameMatrix>();
            logProbs->rows = weights->rows = frames;
            logProbs->columns = classes;
            weights->columns = 3;
            logProbs->values.resize(static_cast<std::size_t>(frames * classes));
            weights->values.assign(static_cast<std::size_t>(frames * 3), 0.0f);
            for (std::int64_t f = 0; f < frames; ++f) {
                const float* x = values.data() + (b * frames + f) * classes;
                std::int64_t best = 0;
                float bestValue = std::numeric_limits<float>::lowest();
                for (std::int64_t c = 0; c < classes; ++c) {
                    if (x[c] > bestValue) {
                        bestValue = x[c];
                        best = c;
                    }
                }
                const float total =
                    VDSPOperations::logSumExp(std::span<const float>(x, static_cast<std::size_t>(classes)));
                float* out = logProbs->values.data() + f * classes;
                for (std::int64_t c = 0; c < classes; ++c) {
                    out[c] = x[c] - total;
                    logRow[static_cast<std::size_t>(c)] = std::exp(out[c]);
                }
                const auto decoded = std::min(best, kPowersetSize - 1);
                for (const int speaker : powerset()[static_cast<std::size_t>(decoded)])
                    weights->values[static_cast<std::size_t>(f * 3 + speaker)] = 1.0f;

                if (best < kPowersetSize)
                    ++stats.histogram[static_cast<std::size_t>(best)];
                for (std::int64_t c = 0; c < std::min(kPowersetSize, classes); ++c)
                    stats.probabilitySums[static_cast<std::size_t>(c)] += logRow[static_cast<std::size_t>(c)];
                const float p0 = classes > 0 ? logRow[0] : 0.0f;
                if (std::clamp(1 - p0, 0.0f, 1.0f) >= onset)
                    ++stats.maskSpeechFrames;
                if (decoded > 0 && classes > 0) {
                    const float winning = logRow[static_cast<std::size_t>(std::min(decoded, classes - 1))];
                    ++stats.speechFrames;
                    stats.winningSum += winning;
                    stats.winningMin = std::min(stats.winningMin, winning);
                    stats.winningMax = std::max(stats.winningMax, winning);
                    stats.emptyClassSum += p0;
                    for (std::size_t t = 0; t < kThresholds.size(); ++t)
                        stats.thresholdCounts[t] += winning >= kThresholds[t] ? 1 : 0;
                }
            }
            SegmentationChunk chunk{chunkCounter, offsetSeconds, frameDuration, logProbs, weights};
            output.logProbs.push_back(logProbs);
            output.speakerWeights.push_back(weights);
            if (delivering && chunkHandler(chunk) == SegmentationChunkContinuation::stop)
                delivering = false;
            if (chunkCounter == 0) {
                std::vector<std::int64_t> counts(3, 0);
                for (std::int64_t f = 0; f < frames; ++f)
                    for (std::int64_t s = 0; s < 3; ++s)
                        counts[static_cast<std::size_t>(s)] += weights->at(f, s) >= onset ? 1 : 0;
                logger_.debug("Chunk 0 speaker frame counts: " + listText(counts));
            }
            ++chunkCounter;
        }
        checkCancellation(stop);
    }

    output.numChunks = static_cast<std::int64_t>(output.logProbs.size());
    output.numFrames = frames;
    output.numSpeakers = 3;
    output.frameDuration = frameDuration;

    std::int64_t histogramTotal = 0;
    for (const auto count : stats.histogram)
        histogramTotal += count;
    if (histogramTotal >= 1) {
        const auto speech = histogramTotal - stats.histogram[0];
        const double total = static_cast<double>(histogramTotal);
        logger_.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) +
                      " totalFrames=" + std::to_string(histogramTotal) +
                      " speechRatio=" + fixed(static_cast<double>(speech) / total, 3) +
                      " avgNonSpeechProb=" + fixed(stats.probabilitySums[0] / total, 3));
    }
    const std::int64_t maskFrames = output.numChunks * output.numFrames;
    if (maskFrames >= 1) {
        logger_.debug(
            "Segmentation mask speech frames = " + std::to_string(stats.maskSpeechFrames) + " / " +
            std::to_string(maskFrames) + " (ratio=" +
            fixed(static_cast<double>(stats.maskSpeechFrames) / static_cast<double>(maskFrames), 3) +
            ", speechSeconds≈" + fixed(frameDuration * static_cast<double>(stats.maskSpeechFrames), 1) +
            "s)");
    }
    if (stats.speechFrames >= 1) {
        const double count = static_cast<double>(stats.speechFrames);
        logger_.debug("Winning speaker probability stats: count=" + std::to_string(stats.speechFrames) +
                      ", avg=" + fixed(stats.winningSum / count, 3) + ", min=" + fixed(stats.winningMin, 3) +
                      ", max=" + fixed(stats.winningMax, 3));
        std::string distribution;
        for (std::size_t t = 0; t < kThresholds.size(); ++t) {
            distribution += (t ? ", " : "") + std::string("≥") + fixed(kThresholds[t], 3) + ":" +
                            std::to_string(stats.thresholdCounts[t]);
        }
        logger_.debug("Winning probability distribution " + distribution);
        logger_.debug("Empty-class probability on speech frames: avg=" +
                      fixed(stats.emptyClassSum / count, 3));
    }
    if (stats.windows >= 1) {
        const double prepare = offline_profiling::milliseconds(stats.prepareTotal);
        const double prediction = offline_profiling::milliseconds(stats.predictionTotal);
        const double windows = static_cast<double>(stats.windows);
        const std::string line = "Segmentation timings: windows=" + std::to_string(stats.windows) +
                                 " prepareTotal=" + fixed(prepare, 2) +
                                 "ms (perWindow=" + fixed(prepare / windows, 4) +
                                 "ms) predictionTotal=" + fixed(prediction, 2) +
                                 "ms (perWindow=" + fixed(prediction / windows, 4) + "ms)";
        logger_.debug(line);
        static const AppLogger profilingLogger("OfflineSegmentation");
        offline_profiling::emitProfileLog(line, profilingLogger);
    }
    return output;
}

} // namespace corvenna
