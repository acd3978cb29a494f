// The clustering stage of OfflineDiarizerManager: filter, cluster, refine, assign, reconstruct.
#include "engine/diarization/offline/ahc_clustering.h"
#include "engine/diarization/offline/constrained_cluster_assignment.h"
#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/offline_diarizer_manager.h"
#include "engine/diarization/offline/offline_embedding_extractor.h"
#include "engine/diarization/offline/offline_reconstruction.h"
#include "engine/diarization/offline/vbx_clustering.h"
#include "engine/foundation/elapsed_seconds.h"
#include "engine/foundation/number_text.h"
#include "platform/json.h"
#include "platform/private_files.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace corvenna {
namespace {

using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::vector<double>>;

// Positions of the embeddings whose values are all finite; all positions when none is.
std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& embeddings) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& values = embeddings[i].embedding256;
        if (std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }))
            positions.push_back(i);
    }
    if (positions.empty()) {
        for (std::size_t i = 0; i < embeddings.size(); ++i)
            positions.push_back(i);
    }
    return positions;
}

Rows computeCentroidsFromClusters(const Rows& embeddings, const std::vector<std::int64_t>& clusters) {
    if (embeddings.empty() || embeddings.size() != clusters.size())
        return {};
    std::map<std::int64_t, std::pair<std::vector<double>, double>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        auto [it, inserted] =
            sums.try_emplace(clusters[i], std::vector<double>(embeddings[i].size(), 0.0), 0.0);
        auto& [sum, count] = it->second;
        for (std::size_t d = 0; d < sum.size() && d < embeddings[i].size(); ++d)
            sum[d] += embeddings[i][d];
        count += 1;
    }
    Rows centroids;
    for (auto& [label, entry] : sums) {
        for (auto& value : entry.first)
            value /= entry.second;
        centroids.push_back(std::move(entry.first));
    }
    return centroids;
}

Rows computeCentroids(const Rows& training, const VBxOutput& vbx,
                      const std::vector<std::int64_t>& initialClusters) {
    if (training.empty())
        return {};
    if (vbx.wasAdjusted && !vbx.centroids.empty())
        return vbx.centroids;
    if (!vbx.gamma.empty() && !vbx.pi.empty()) {
        std::vector<std::size_t> active;
        for (std::size_t k = 0; k < vbx.pi.size(); ++k) {
            if (vbx.pi[k] > VBxOutput::activeClusterEpsilon)
                active.push_back(k);
        }
        if (!active.empty()) {
            const std::size_t dimension = training.front().size();
            Rows centroids;
            const std::size_t rows = std::min(training.size(), vbx.gamma.size());
            for (const auto k : active) {
                std::vector<double> sum(dimension, 0.0);
                double total = 0;
                for (std::size_t i = 0; i < rows; ++i) {
                    const double w = k < vbx.gamma[i].size() ? vbx.gamma[i][k] : 0.0;
                    if (!(w > 0))
                        continue;
                    for (std::size_t d = 0; d < dimension; ++d)
                        sum[d] += w * training[i][d];
                    total += w;
                }
                if (total > 0) {
                    for (auto& value : sum)
                        value /= total;
                } else {
                    std::fill(sum.begin(), sum.end(), 0.0);
                }
                centroids.push_back(std::move(sum));
            }
            return centroids;
        }
    }
    return computeCentroidsFromClusters(training, initialClusters);
}

Rows computeFallbackCentroids(const Rows& rows) {
    if (rows.empty())
        return {};
    std::vector<double> mean(rows.front().size(), 0.0);
    for (const auto& row : rows)
        for (std::size_t d = 0; d < mean.size() && d < row.size(); ++d)
            mean[d] += row[d];
    const double scale = 1.0 / static_cast<double>(rows.size());
    for (auto& value : mean)
        value *= scale;
    return {mean};
}

std::vector<double> normalized(const std::vector<double>& row) {
    double squared = 0;
    for (const double value : row)
        squared += value * value;
    std::vector<double> out = row;
    if (squared > 0) {
        const double norm = std::sqrt(squared);
        for (auto& value : out)
            value /= norm;
    }
    return out;
}

Rows centroidScores(const Rows& embeddings, const Rows& centroids) {
    Rows unitCentroids;
    for (const auto& centroid : centroids)
        unitCentroids.push_back(normalized(centroid));
    Rows scores;
    scores.reserve(embeddings.size());
    for (const auto& embedding : embeddings) {
        const auto unit = normalized(embedding);
        std::vector<double> row;
        for (const auto& centroid : unitCentroids) {
            double dot = 0;
            if (!unit.empty() && unit.size() == centroid.size()) {
                for (std::size_t d = 0; d < unit.size(); ++d)
                    dot += unit[d] * centroid[d];
            }
            row.push_back(dot);
        }
        scores.push_back(std::move(row));
    }
    return scores;
}

std::vector<std::int64_t> assignEmbeddings(const Rows& embeddings, const Rows& centroids) {
    if (centroids.empty())
        return std::vector<std::int64_t>(embeddings.size(), 0);
    std::vector<std::int64_t> assignments;
    for (const auto& scores : centroidScores(embeddings, centroids)) {
        std::int64_t best = 0;
        double bestScore = -std::numeric_limits<double>::infinity();
        for (std::size_t c = 0; c < scores.size(); ++c) {
            if (scores[c] > bestScore) {
                bestScore = scores[c];
                best = static_cast<std::int64_t>(c);
            }
        }
        assignments.push_back(best);
    }
    return assignments;
}

std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                             const std::vector<TimedEmbedding>& embeddings,
                                                             const std::vector<std::int64_t>& assignments,
                                                             std::int64_t clusterCount) {
    const auto chunks = static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numChunks));
    const auto speakers = static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers));
    std::vector<std::vector<std::int64_t>> table(chunks, std::vector<std::int64_t>(speakers, -2));
    for (std::size_t i = 0; i < embeddings.size() && i < assignments.size(); ++i) {
        const auto chunk = embeddings[i].chunkIndex, speaker = embeddings[i].speakerIndex;
        if (chunk >= 0 && chunk < segmentation.numChunks && speaker >= 0 &&
            speaker < segmentation.numSpeakers && assignments[i] >= 0 && assignments[i] < clusterCount)
            table[static_cast<std::size_t>(chunk)][static_cast<std::size_t>(speaker)] = assignments[i];
    }
    return table;
}

std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                                       const std::vector<std::int64_t>& assignments,
                                                       const AppLogger& logger) {
    if (embeddings.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" +
                       std::to_string(embeddings.size()) + ") != assignments.count (" +
                       std::to_string(assignments.size()) + "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> chunks;
    chunks.reserve(embeddings.size());
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& e = embeddings[i];
        chunks.push_back({"S" + std::to_string(assignments[i] + 1), e.chunkIndex, e.speakerIndex, e.startTime,
                          e.endTime, e.embedding256, e.rho128});
    }
    return chunks;
}

void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                      const std::vector<std::int64_t>& assignments, const std::string& path,
                      const AppLogger& logger) {
    platform::Json rows = platform::Json::array();
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& e = embeddings[i];
        rows.push_back({{"chunkIndex", e.chunkIndex},
                        {"speakerIndex", e.speakerIndex},
                        {"startFrame", e.startFrame},
                        {"endFrame", e.endFrame},
                        {"startTime", e.startTime},
                        {"endTime", e.endTime},
                        {"embedding256", e.embedding256},
                        {"rho128", e.rho128},
                        {"cluster", i < assignments.size() ? assignments[i] : -1}});
    }
    // Refuses NaN and infinity rather than writing a file that cannot be read back; the file appears whole.
    platform::private_files::writeAtomically(std::filesystem::absolute(path), platform::writeJson(rows));
    logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

} // namespace

DiarizationResult OfflineDiarizerManager::clusterLocked(const PreparedDiarization& prepared) const {
    if (!models_)
        throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto& models = *models_;
    const auto stageStart = Clock::now();
    const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    const auto& timed = prepared.timedEmbeddings;
    if (timed.empty())
        throw OfflineDiarizationError::noSpeechDetected();

    Rows features, rho;
    features.reserve(timed.size());
    rho.reserve(timed.size());
    for (const auto& embedding : timed) {
        features.emplace_back(embedding.embedding256.begin(), embedding.embedding256.end());
        rho.push_back(embedding.rho128);
    }
    const auto clusteringStart = Clock::now();
    const auto positions = selectTrainingEmbeddings(timed);
    // Copies only when some embeddings are left out (an hour has thousands of rows).
    Rows selected, selectedRho;
    if (positions.size() != timed.size()) {
        for (const auto position : positions) {
            selected.push_back(features[position]);
            selectedRho.push_back(rho[position]);
        }
    }
    const Rows& training = positions.size() == timed.size() ? features : selected;
    const Rows& trainingRho = positions.size() == timed.size() ? rho : selectedRho;
    logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" +
                  std::to_string(timed.size()) + " embeddings (NaN filtered)");
    std::vector<std::int64_t> initial;
    if (training.size() >= 2)
        initial = AHCClustering().cluster(training, config_.clustering.threshold);
    else if (training.size() == 1)
        initial = {0};

    VBxOutput vbx;
    if (!trainingRho.empty() && !initial.empty()) {
        std::optional<SpeakerCountConstraints> constraints;
        const auto& c = config_.clustering;
        if (c.numSpeakers || c.minSpeakers || c.maxSpeakers) {
            constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(training.size()),
                                                           c.numSpeakers, c.minSpeakers, c.maxSpeakers);
        }
        const VBxClustering refinement(config_, plda);
        vbx = VBxClustering::applyConstraints(refinement.refine(trainingRho, initial), training, constraints);
    } else {
        vbx.hardClusters = {initial};
        vbx.numClusters = initial.empty() ? 0 : *std::max_element(initial.begin(), initial.end()) + 1;
    }
    std::vector<std::int64_t> chunkIndices;
    for (const auto& embedding : timed)
        chunkIndices.push_back(embedding.chunkIndex);
    auto centroids = computeCentroids(training, vbx, initial);
    if (centroids.empty())
        centroids = computeFallbackCentroids(features);
    std::vector<std::int64_t> assignments;
    if (config_.clustering.constrainedAssignment && !vbx.wasAdjusted && centroids.size() >= 2)
        assignments = ConstrainedClusterAssignment::assign(centroidScores(features, centroids), chunkIndices);
    else
        assignments = assignEmbeddings(features, centroids);
    const auto chunkAssignments = buildChunkAssignments(prepared.segmentation, timed, assignments,
                                                        static_cast<std::int64_t>(centroids.size()));
    const double clusteringSeconds = secondsSince(clusteringStart);
    if (assignments.empty()) {
        logger_.debug("Clustering completed in " + number_text::shortest(clusteringSeconds) +
                      "s with no assignments");
    } else {
        std::map<std::int64_t, std::int64_t> histogram;
        for (const auto a : assignments)
            ++histogram[a];
        std::string text;
        for (const auto& [cluster, count] : histogram)
            text += (text.empty() ? "" : ", ") + std::to_string(cluster) + ": " + std::to_string(count);
        logger_.debug("Clustering completed in " + number_text::shortest(clusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) + " centroids (assignment histogram: [" + text + "])");
    }

    OfflineReconstruction::SpanEmbedder spanEmbedder;
    std::optional<OfflineEmbeddingExtractor> spanExtractor;
    if (config_.zeroVoteReembed.enabled && !centroids.empty() && prepared.audioSource) {
        spanExtractor.emplace(models.fbankModel, models.embeddingModel, plda, config_);
        spanEmbedder = [&](double start, double end) -> std::optional<std::vector<float>> {
            try {
                return spanExtractor->embedSpan(*prepared.audioSource, start, end);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
    }
    const OfflineReconstruction reconstruction(config_);
    auto segments =
        reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
    auto database = OfflineReconstruction::buildSpeakerDatabase(segments);
    if (config_.exportSettings.embeddingsPath)
        exportEmbeddings(timed, assignments, *config_.exportSettings.embeddingsPath, logger_);
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    if (config_.exposeChunkEmbeddings)
        chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger_);
    const double stageSeconds = secondsSince(stageStart);
    double post = prepared.prepareWallSeconds + stageSeconds - prepared.segmentationSeconds -
                  prepared.embeddingExtractionSeconds - clusteringSeconds;
    if (!(post > 0))
        post = 0;
    return DiarizationResult{std::move(segments), std::move(database), std::move(chunkEmbeddings),
                             PipelineTimings(models.compilationDuration, prepared.audioLoadingSeconds,
                                             prepared.segmentationSeconds,
                                             prepared.embeddingExtractionSeconds, clusteringSeconds, post)};
}

} // namespace corvenna
