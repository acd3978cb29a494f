// The extraction loop of OfflineEmbeddingExtractor: chunks in, one embedding per usable local speaker out.
#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/offline_embedding_extractor.h"
#include "engine/diarization/offline/offline_profiling.h"
#include "engine/diarization/offline/weight_interpolation.h"
#include "engine/foundation/number_text.h"
#include "platform/task.h"

#include <Eigen/Core>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>

namespace corvenna {
namespace {

using Clock = std::chrono::steady_clock;
using number_text::fixed;
using platform::neural::ElementType;
using platform::neural::MultiArrayPtr;

// One chunk waiting in a filter-bank batch.
struct OfflineChunkBatchInfo {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    FrameRows speakerWeights;
};

// One embedding waiting for the PLDA transform: the first eight fields of its TimedEmbedding.
struct OfflineEmbeddingPending {
    TimedEmbedding timed;
};

struct CachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

struct Counters {
    std::int64_t windows = 0, fbankBatches = 0, maskEvaluations = 0, validMasks = 0, emptyMasks = 0,
                 fallbackMasks = 0, reusedEmbeddings = 0, pldaBatches = 0, projectedEmbeddings = 0;
    double activeFrames = 0;
    Clock::duration fbank{}, maskPreparation{}, resampling{}, embedding{}, plda{};
};

float sum(std::span<const float> values) {
    return std::accumulate(values.begin(), values.end(), 0.0f);
}

// Cosine of two masks; none when they differ in length, are empty or one is all zero.
std::optional<float> maskCosine(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size() || a.empty())
        return std::nullopt;
    float dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    const float norms = std::sqrt(aa) * std::sqrt(bb);
    if (!(norms > 0))
        return std::nullopt;
    return dot / norms;
}

} // namespace

std::vector<TimedEmbedding>
OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                             const ChunkSequence& segmentationStream,
                                             std::stop_token stop) const {
    const std::int64_t batchSize = config_.embedding.batchSize;
    const std::int64_t fbankBatchSize = std::min<std::int64_t>(modelBatchLimit_, 32);
    const std::int64_t embeddingBatchSize = std::max<std::int64_t>(1, std::min(modelBatchLimit_, batchSize));
    const std::int64_t windowSamples = config_.samplesPerWindow();
    const double windowSeconds = config_.segmentation.windowDurationSeconds;
    const double sampleRate = static_cast<double>(config_.segmentation.sampleRate);
    const auto& strategy = config_.embedding.skipStrategy;
    const bool reuse = strategy.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity;
    const double minSegment = config_.embedding.minSegmentDurationSeconds;

    std::vector<TimedEmbedding> results;
    results.reserve(static_cast<std::size_t>(std::max<std::int64_t>(1, batchSize) * 8));
    std::vector<float> window(static_cast<std::size_t>(windowSamples), 0.0f);
    const std::int64_t totalSamples = audioSource.sampleCount();
    std::vector<MultiArrayPtr> fbankInputs;
    std::vector<OfflineChunkBatchInfo> fbankInfos;
    fbankInputs.reserve(static_cast<std::size_t>(fbankBatchSize));
    fbankInfos.reserve(static_cast<std::size_t>(fbankBatchSize));
    std::vector<std::vector<float>> pendingEmbeddings;
    std::vector<OfflineEmbeddingPending> pendingRecords;
    pendingEmbeddings.reserve(static_cast<std::size_t>(embeddingBatchSize));
    pendingRecords.reserve(static_cast<std::size_t>(embeddingBatchSize));
    std::map<std::int64_t, CachedSpeakerEmbedding> cache;
    Counters counters;

    try {
        performEmbeddingWarmup();
    } catch (const std::exception& e) {
        logger_.debug("Embedding warmup skipped due to error: " + std::string(e.what()));
    }

    const auto flush = [&] {
        const auto start = Clock::now();
        auto rows = pldaTransform_.transform(pendingEmbeddings, stop);
        counters.plda += Clock::now() - start;
        ++counters.pldaBatches;
        counters.projectedEmbeddings += static_cast<std::int64_t>(rows.size());
        if (rows.size() != pendingRecords.size()) {
            throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                            std::to_string(pendingRecords.size()) + ", got " +
                                                            std::to_string(rows.size()) + ")");
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            TimedEmbedding timed = std::move(pendingRecords[i].timed);
            timed.rho128 = std::move(rows[i]);
            results.push_back(std::move(timed));
        }
        pendingEmbeddings.clear();
        pendingRecords.clear();
    };

    const auto processChunk = [&](const OfflineChunkBatchInfo& info, const MultiArrayPtr& features) {
        const FrameMatrix& weights = *info.speakerWeights;
        const std::int64_t F = weights.rows;
        const std::int64_t S = weights.columns;
        if (F == 0 || S == 0)
            return;
        float minActive = 1;
        if (info.frameDuration > 0)
            minActive = static_cast<float>(std::max(1.0, std::ceil(minSegment / info.frameDuration)));
        std::vector<bool> overlap(static_cast<std::size_t>(F), false);
        if (config_.embedding.excludeOverlap) {
            for (std::int64_t f = 0; f < F; ++f) {
                int active = 0;
                for (std::int64_t s = 0; s < S; ++s)
                    active += weights.at(f, s) > 0.001f ? 1 : 0;
                overlap[static_cast<std::size_t>(f)] = active >= 2;
            }
        }
        // Frame-major weights to one mask per speaker, through two pooled arrays.
        auto rowMajor = memoryOptimizer_->getPooledBuffer("offline_embedding_row_major_" + std::to_string(F) +
                                                              "_" + std::to_string(S),
                                                          {F, S}, ElementType::Float32);
        auto transposed = memoryOptimizer_->getPooledBuffer("offline_embedding_transposed_" +
                                                                std::to_string(S) + "_" + std::to_string(F),
                                                            {S, F}, ElementType::Float32);
        std::copy(weights.values.begin(), weights.values.end(), rowMajor->data<float>());
        using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        Eigen::Map<RowMajor>(transposed->data<float>(), S, F) =
            Eigen::Map<const RowMajor>(rowMajor->data<float>(), F, S).transpose();

        for (std::int64_t s = 0; s < S; ++s) {
            ++counters.maskEvaluations;
            const auto evaluationStart = Clock::now();
            const float* row = transposed->data<float>() + s * F;
            std::vector<float> mask(row, row + F);
            const auto rejectEmpty = [&] {
                ++counters.emptyMasks;
                counters.maskPreparation += Clock::now() - evaluationStart;
            };
            if (!(sum(mask) > 0)) {
                rejectEmpty();
                continue;
            }
            std::vector<float> clean = mask;
            if (config_.embedding.excludeOverlap) {
                for (std::int64_t f = 0; f < F; ++f)
                    if (overlap[static_cast<std::size_t>(f)])
                        clean[static_cast<std::size_t>(f)] = 0;
            }
            const float cleanSum = sum(clean);
            if (cleanSum < 0.2f * static_cast<float>(F)) {
                rejectEmpty();
                continue;
            }
            std::vector<float> used;
            float usedSum = 0;
            if (cleanSum >= minActive) {
                used = std::move(clean);
                usedSum = cleanSum;
            } else {
                ++counters.fallbackMasks;
                used = mask;
                usedSum = sum(mask);
            }
            if (!(usedSum > 0)) {
                rejectEmpty();
                continue;
            }
            const auto resampleStart = Clock::now();
            counters.maskPreparation += resampleStart - evaluationStart;
            std::vector<float> resampled;
            if (weightFrameCount_ == F)
                resampled = used;
            else if (weightFrameCount_ > 0)
                resampled =
                    WeightInterpolation::InterpolationCoefficients(F, weightFrameCount_).interpolate(used);
            const bool resampledEmpty = resampled.empty() || !(sum(resampled) > 0);
            const auto embeddingStart = Clock::now();
            counters.resampling += embeddingStart - resampleStart;
            if (resampledEmpty) {
                ++counters.emptyMasks;
                continue;
            }

            std::vector<float> embedding;
            bool reused = false;
            if (reuse) {
                const auto cached = cache.find(s);
                if (cached != cache.end()) {
                    const auto cosine = maskCosine(used, cached->second.mask);
                    const bool similar = cosine ? *cosine >= strategy.threshold : !(strategy.threshold > 0);
                    if (similar) {
                        embedding = cached->second.embedding;
                        reused = true;
                        ++counters.reusedEmbeddings;
                    }
                }
            }
            if (!reused) {
                embedding = runEmbeddingModel(features, prepareWeightsInput(resampled));
                if (reuse)
                    cache[s] = CachedSpeakerEmbedding{used, embedding};
                counters.embedding += Clock::now() - embeddingStart;
            }

            std::int64_t startFrame = 0, endFrame = 0;
            bool any = false;
            for (std::int64_t f = 0; f < F; ++f) {
                if (used[static_cast<std::size_t>(f)] > 0.001f) {
                    if (!any)
                        startFrame = f;
                    endFrame = f;
                    any = true;
                }
            }
            if (!any)
                endFrame = startFrame;
            ++counters.validMasks;
            counters.activeFrames += usedSum;
            TimedEmbedding timed;
            timed.chunkIndex = info.chunkIndex;
            timed.speakerIndex = s;
            timed.startFrame = startFrame;
            timed.endFrame = endFrame;
            timed.frameWeights = std::move(used);
            timed.startTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame);
            timed.endTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1);
            timed.embedding256 = embedding;
            pendingEmbeddings.push_back(std::move(embedding));
            pendingRecords.push_back({std::move(timed)});
            if (static_cast<std::int64_t>(pendingEmbeddings.size()) == embeddingBatchSize)
                flush();
        }
    };

    const auto runFbank = [&] {
        const auto start = Clock::now();
        const auto features = runFbankBatch(fbankInputs);
        counters.fbank += Clock::now() - start;
        ++counters.fbankBatches;
        if (features.size() != fbankInfos.size()) {
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(fbankInfos.size()) + ")");
        }
        for (std::size_t i = 0; i < fbankInfos.size(); ++i)
            processChunk(fbankInfos[i], features[i]);
        if (reuse)
            cache.clear();
        fbankInputs.clear();
        fbankInfos.clear();
    };

    while (auto chunk = segmentationStream()) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        if (!chunk->speakerWeights || chunk->speakerWeights->empty())
            continue;
        const auto frames = chunk->speakerWeights->rows;
        const double frameDuration =
            chunk->frameDuration > 0 ? chunk->frameDuration : windowSeconds / static_cast<double>(frames);
        const double offset = std::isfinite(chunk->chunkOffsetSeconds)
                                  ? chunk->chunkOffsetSeconds
                                  : windowSeconds * static_cast<double>(chunk->chunkIndex);
        const double startSample =
            std::clamp(std::round(offset * sampleRate), 0.0, static_cast<double>(totalSamples));
        const auto start = static_cast<std::int64_t>(startSample);
        const auto end = std::min(start + windowSamples, totalSamples);
        if (end <= start)
            continue;
        std::fill(window.begin(), window.end(), 0.0f);
        audioSource.copySamples(window, start, windowSamples);
        fbankInputs.push_back(prepareFbankInput(window, end - start));
        ++counters.windows;
        fbankInfos.push_back({chunk->chunkIndex, offset, frameDuration, chunk->speakerWeights});
        if (static_cast<std::int64_t>(fbankInputs.size()) == fbankBatchSize)
            runFbank();
    }
    if (!fbankInputs.empty())
        runFbank();
    if (!pendingEmbeddings.empty())
        flush();

    if (counters.validMasks == 0) {
        logger_.debug("Embedding extractor produced no valid speaker masks");
    } else {
        logger_.debug("Embedding masks generated: " + std::to_string(results.size()) + " (meanActiveFrames=" +
                      fixed(counters.activeFrames / static_cast<double>(counters.validMasks), 2) +
                      ", fallbackMasks=" + std::to_string(counters.fallbackMasks) +
                      ", emptyMasks=" + std::to_string(counters.emptyMasks) + ")");
    }
    if (counters.windows > 0 || counters.maskEvaluations > 0 || counters.projectedEmbeddings > 0) {
        const auto per = [](double total, std::int64_t count) {
            return fixed(count > 0 ? total / static_cast<double>(count) : 0.0, 3);
        };
        const double fbank = offline_profiling::milliseconds(counters.fbank);
        const double mask = offline_profiling::milliseconds(counters.maskPreparation);
        const double resample = offline_profiling::milliseconds(counters.resampling);
        const double embedding = offline_profiling::milliseconds(counters.embedding);
        const double plda = offline_profiling::milliseconds(counters.plda);
        std::string line =
            "Embedding timings: fbankTotal=" + fixed(fbank, 2) +
            "ms (perWindow=" + per(fbank, counters.windows) + "ms), maskPrepTotal=" + fixed(mask, 2) +
            "ms (perEval=" + per(mask, counters.maskEvaluations) +
            "ms), resampleTotal=" + fixed(resample, 2) +
            "ms (perValid=" + per(resample, counters.validMasks) +
            "ms), embeddingTotal=" + fixed(embedding, 2) +
            "ms (perValid=" + per(embedding, counters.validMasks) + "ms), pldaTotal=" + fixed(plda, 2) +
            "ms (perValid=" + per(plda, counters.validMasks) +
            "ms), batches(fbank=" + std::to_string(counters.fbankBatches) +
            ", plda=" + std::to_string(counters.pldaBatches) + ")";
        if (counters.reusedEmbeddings > 0)
            line += ", skipped=" + std::to_string(counters.reusedEmbeddings) + "/" +
                    std::to_string(counters.validMasks);
        logger_.debug(line);
        static const AppLogger profilingLogger("OfflineEmbedding");
        offline_profiling::emitProfileLog(line, profilingLogger);
    }
    return results;
}

std::vector<TimedEmbedding>
OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                             const SegmentationOutput& segmentation,
                                             std::stop_token stop) const {
    std::vector<SegmentationChunk> chunks;
    for (std::int64_t a = 0; a < segmentation.numChunks; ++a) {
        const auto& weights = segmentation.weights(a);
        if (weights.empty())
            continue;
        const auto index = static_cast<std::size_t>(a);
        SegmentationChunk chunk;
        chunk.chunkIndex = a;
        chunk.chunkOffsetSeconds = index < segmentation.chunkOffsets.size()
                                       ? segmentation.chunkOffsets[index]
                                       : config_.segmentation.windowDurationSeconds * static_cast<double>(a);
        chunk.frameDuration = segmentation.frameDuration;
        chunk.logProbs = index < segmentation.logProbs.size() && segmentation.logProbs[index]
                             ? segmentation.logProbs[index]
                             : std::make_shared<const FrameMatrix>();
        chunk.speakerWeights = segmentation.speakerWeights[index];
        chunks.push_back(std::move(chunk));
    }
    std::size_t next = 0;
    return extractEmbeddings(
        audioSource,
        [&]() -> std::optional<SegmentationChunk> {
            if (next == chunks.size())
                return std::nullopt;
            return chunks[next++];
        },
        stop);
}

std::vector<TimedEmbedding>
OfflineEmbeddingExtractor::extractEmbeddings(std::vector<float> audio, const SegmentationOutput& segmentation,
                                             std::stop_token stop) const {
    const ArrayAudioSampleSource source(std::move(audio));
    return extractEmbeddings(source, segmentation, stop);
}

} // namespace corvenna
