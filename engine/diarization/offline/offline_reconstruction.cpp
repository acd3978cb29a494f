#include "engine/diarization/offline/offline_reconstruction.h"

#include "engine/diarization/offline/zero_vote_reembedder.h"
#include "engine/foundation/number_text.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <stdexcept>

namespace corvenna {
namespace {

using number_text::fixed;

struct Accumulator {
    double start = 0;
    double end = 0;
    double scoreSum = 0;
    std::int64_t frameCount = 0;
};

float clampUnit(double value) {
    return static_cast<float>(std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0));
}

// Stable by start; a NaN start sorts first instead of breaking the order.
void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
        const bool aNaN = std::isnan(a.startTimeSeconds), bNaN = std::isnan(b.startTimeSeconds);
        if (aNaN || bNaN)
            return aNaN && !bNaN;
        return a.startTimeSeconds < b.startTimeSeconds;
    });
}

} // namespace

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config)
    : config_(std::move(config)), logger_("OfflineReconstruction") {}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
    const std::int64_t C = segmentation.numChunks;
    const std::int64_t F = segmentation.numFrames;
    const double d = segmentation.frameDuration;
    if (C <= 0 || F <= 0 || !(d > 0) || !std::isfinite(d))
        return {};
    const std::int64_t L = segmentation.numSpeakers;
    const auto K = static_cast<std::int64_t>(centroids.size());
    const std::int64_t slots = std::max<std::int64_t>(1, K);
    const auto chunkStart = [&](std::int64_t j) {
        return j < static_cast<std::int64_t>(segmentation.chunkOffsets.size())
                   ? segmentation.chunkOffsets[static_cast<std::size_t>(j)]
                   : config_.segmentation.windowDurationSeconds * static_cast<double>(j);
    };
    double end = 0;
    for (std::int64_t j = 0; j < C; ++j) {
        const double start = chunkStart(j);
        if (std::isfinite(start))
            end = std::max(end, start + d * static_cast<double>(F));
    }
    const double frames = std::ceil(end / d);
    if (!(frames < 1e9))
        throw std::invalid_argument("OfflineReconstruction: the timeline is too long for its frame duration");
    const auto G = std::max<std::int64_t>(1, static_cast<std::int64_t>(frames));
    const auto g = static_cast<std::size_t>(G), k = static_cast<std::size_t>(slots);

    // Global frames × cluster slots, flat: an hour is some 200,000 frames.
    std::vector<double> activationSums(g * k, 0.0);
    std::vector<double> activationCounts(g * k, 0.0), summedWeight(g, 0.0), chunkFrames(g, 0.0);
    std::vector<float> largest(k);
    for (std::int64_t j = 0; j < C; ++j) {
        const auto& weights = segmentation.weights(j);
        const double start = chunkStart(j);
        if (weights.rows < 1 || !std::isfinite(start))
            continue;
        const std::vector<std::int64_t> unassigned(static_cast<std::size_t>(std::max<std::int64_t>(0, L)),
                                                   -2);
        const auto& local = j < static_cast<std::int64_t>(hardClusters.size())
                                ? hardClusters[static_cast<std::size_t>(j)]
                                : unassigned;
        const auto mapped = std::min<std::int64_t>(static_cast<std::int64_t>(local.size()), weights.columns);
        for (std::int64_t v = 0; v < weights.rows; ++v) {
            const double position = std::round((start + d * static_cast<double>(v)) / d);
            const auto frame =
                static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(G - 1)));
            std::fill(largest.begin(), largest.end(), 0.0f);
            double total = 0;
            for (std::int64_t s = 0; s < weights.columns; ++s) {
                float w = weights.at(v, s);
                if (!std::isfinite(w))
                    w = 0; // a weight that is not a number counts as silence
                total += w;
                const auto cluster = s < mapped ? local[static_cast<std::size_t>(s)] : -1;
                if (cluster >= 0 && cluster < slots && w > 0)
                    largest[static_cast<std::size_t>(cluster)] =
                        std::max(largest[static_cast<std::size_t>(cluster)], w);
            }
            summedWeight[frame] += total;
            chunkFrames[frame] += 1;
            for (std::size_t c = 0; c < k; ++c) {
                if (largest[c] > 0) {
                    activationSums[frame * k + c] += largest[c];
                    activationCounts[frame * k + c] += 1;
                }
            }
        }
    }
    std::vector<double> averaged(g * k, 0.0);
    std::vector<std::int64_t> speakerCount(g, 0);
    const std::int64_t maxCount = std::min(L, slots);
    std::map<std::int64_t, std::int64_t> countHistogram;
    for (std::size_t m = 0; m < g; ++m) {
        for (std::size_t c = 0; c < k; ++c) {
            const double count = activationCounts[m * k + c];
            averaged[m * k + c] = count > 0 ? activationSums[m * k + c] / count : 0;
        }
        if (chunkFrames[m] > 0) {
            const double mean = std::nearbyint(summedWeight[m] / chunkFrames[m]); // ties to even
            speakerCount[m] = static_cast<std::int64_t>(
                std::clamp(mean, 0.0, static_cast<double>(std::max<std::int64_t>(0, maxCount))));
            ++countHistogram[speakerCount[m]];
        }
    }
    if (!countHistogram.empty()) {
        std::string text;
        for (const auto& [count, framesWithIt] : countHistogram)
            text += (text.empty() ? "" : ", ") + std::to_string(count) + ":" + std::to_string(framesWithIt);
        logger_.debug("Speaker-count histogram " + text);
    }

    // The clusters of each frame, best first, in rows of `width` with −1 after the last one.
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(1, maxCount));
    std::vector<std::int64_t> perFrame(g * width, -1);
    std::vector<std::int64_t> order(k);
    for (std::size_t m = 0; m < g; ++m) {
        if (speakerCount[m] <= 0)
            continue;
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
            return averaged[m * k + static_cast<std::size_t>(a)] >
                   averaged[m * k + static_cast<std::size_t>(b)];
        });
        std::copy_n(order.begin(), speakerCount[m],
                    perFrame.begin() + static_cast<std::ptrdiff_t>(m * width));
    }
    if (config_.zeroVoteReembed.enabled && spanEmbedder && K > 0)
        applyZeroVoteReembed(perFrame, width, speakerCount, activationSums, k, d, centroids, spanEmbedder);

    std::vector<TimedSpeakerSegment> turns;
    const auto makeTurn = [&](std::int64_t cluster, const Accumulator& run, double until) {
        std::vector<float> embedding;
        if (cluster >= 0 && cluster < K) {
            const auto& centroid = centroids[static_cast<std::size_t>(cluster)];
            embedding.assign(centroid.begin(), centroid.end());
        } else if (K > 0) {
            embedding.assign(centroids.front().size(), 0.0f);
        }
        const double quality =
            run.frameCount > 0 ? run.scoreSum / static_cast<double>(run.frameCount) : run.scoreSum;
        turns.emplace_back("S" + std::to_string(cluster + 1), std::move(embedding),
                           static_cast<float>(run.start), static_cast<float>(until), clampUnit(quality));
    };
    std::map<std::int64_t, Accumulator> open;
    for (std::size_t m = 0; m < g; ++m) {
        const double frameStart = static_cast<double>(m) * d;
        const std::span<const std::int64_t> row(perFrame.data() + m * width, width);
        const auto set =
            row.first(static_cast<std::size_t>(std::find(row.begin(), row.end(), -1) - row.begin()));
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(set.begin(), set.end(), it->first) == set.end()) {
                if (it->second.start < frameStart)
                    makeTurn(it->first, it->second, frameStart);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto cluster : set) {
            const double score =
                cluster >= 0 && cluster < slots ? averaged[m * k + static_cast<std::size_t>(cluster)] : 0;
            auto [it, opened] = open.try_emplace(cluster, Accumulator{frameStart, frameStart, 0, 0});
            it->second.end = static_cast<double>(m + 1) * d;
            it->second.scoreSum += score;
            it->second.frameCount += 1;
        }
    }
    for (const auto& [cluster, run] : open) {
        if (run.start < run.end)
            makeTurn(cluster, run, run.end);
    }
    const double gap =
        std::max(config_.postProcessing.minGapDurationSeconds, config_.segmentation.minDurationOff);
    return sanitize(mergeSegments(turns, gap));
}

void OfflineReconstruction::applyZeroVoteReembed(std::vector<std::int64_t>& perFrameClusters,
                                                 std::size_t width,
                                                 const std::vector<std::int64_t>& speakerCountPerFrame,
                                                 const std::vector<double>& activationSums,
                                                 std::size_t clusterSlots, double frameDuration,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
    const auto runs = ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums,
                                                     static_cast<std::int64_t>(clusterSlots), frameDuration,
                                                     config_.zeroVoteReembed.minDurationSeconds);
    for (const auto& [a, b] : runs) {
        const double start = static_cast<double>(a) * frameDuration;
        const double end = static_cast<double>(b) * frameDuration;
        const std::string span = "Zero-vote re-embed [" + fixed(start, 2) + "s–" + fixed(end, 2) + "s]";
        std::optional<ZeroVoteReembedder::Assignment> answer;
        if (const auto embedding = spanEmbedder(start, end)) {
            const std::vector<double> widened(embedding->begin(), embedding->end());
            answer = ZeroVoteReembedder::assignment(widened, centroids);
        }
        if (!answer) {
            logger_.warning(span + ": embedding failed; keeping tie-break assignment");
            continue;
        }
        for (auto f = a; f < b; ++f) {
            auto row =
                perFrameClusters.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(f) * width);
            std::fill(row, row + static_cast<std::ptrdiff_t>(width), -1);
            *row = answer->clusterIndex;
        }
        std::string cosines;
        for (std::size_t i = 0; i < answer->similarities.size(); ++i)
            cosines += (i ? ", " : "") + fixed(answer->similarities[i], 3);
        logger_.info(span + ": assigned S" + std::to_string(answer->clusterIndex + 1) + " (cosines [" +
                     cosines + "])");
    }
}

std::vector<TimedSpeakerSegment>
OfflineReconstruction::mergeSegments(const std::vector<TimedSpeakerSegment>& segments,
                                     double gapThreshold) const {
    if (segments.empty())
        return {};
    std::vector<TimedSpeakerSegment> sorted = segments;
    sortByStart(sorted);
    std::vector<TimedSpeakerSegment> merged;
    TimedSpeakerSegment current = sorted.front();
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const auto& next = sorted[i];
        const double gap =
            static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
        if (next.speakerId == current.speakerId && gapThreshold >= gap) {
            const double a = current.durationSeconds(), b = next.durationSeconds();
            const double total = a + b;
            const double quality = total > 0 ? (current.qualityScore * a + next.qualityScore * b) / total
                                             : (current.qualityScore + next.qualityScore) / 2.0;
            current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                          std::max(current.endTimeSeconds, next.endTimeSeconds),
                                          clampUnit(quality));
        } else {
            merged.push_back(current);
            current = next;
        }
    }
    merged.push_back(current);
    return merged;
}

std::vector<TimedSpeakerSegment>
OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    sortByStart(segments);
    const float minimum = std::max(static_cast<float>(config_.embedding.minSegmentDurationSeconds),
                                   static_cast<float>(config_.segmentation.minDurationOn));
    std::vector<TimedSpeakerSegment> kept;
    for (auto& segment : segments) {
        if (segment.durationSeconds() >= minimum)
            kept.push_back(std::move(segment));
    }
    return config_.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

std::vector<TimedSpeakerSegment>
OfflineReconstruction::excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const {
    const float minimum = static_cast<float>(config_.embedding.minSegmentDurationSeconds);
    std::vector<TimedSpeakerSegment> kept;
    for (const auto& segment : segments) {
        const float start = kept.empty() ? segment.startTimeSeconds
                                         : std::max(segment.startTimeSeconds, kept.back().endTimeSeconds);
        if (!(start < segment.endTimeSeconds) || !(segment.endTimeSeconds - start >= minimum))
            continue;
        const double old = static_cast<double>(segment.endTimeSeconds) - segment.startTimeSeconds;
        const double factor = old > 0 ? (static_cast<double>(segment.endTimeSeconds) - start) / old : 1.0;
        kept.emplace_back(segment.speakerId, segment.embedding, start, segment.endTimeSeconds,
                          clampUnit(segment.qualityScore * factor));
    }
    return kept;
}

std::map<std::string, std::vector<float>>
OfflineReconstruction::buildSpeakerDatabase(const std::vector<TimedSpeakerSegment>& segments) {
    std::map<std::string, std::pair<std::vector<float>, std::int64_t>> sums;
    for (const auto& segment : segments) {
        auto [it, inserted] =
            sums.try_emplace(segment.speakerId, std::vector<float>(segment.embedding.size(), 0.0f), 0);
        auto& [sum, count] = it->second;
        if (sum.size() != segment.embedding.size())
            throw std::invalid_argument("Turns of one speaker carry embeddings of different lengths");
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] += segment.embedding[i];
        ++count;
    }
    std::map<std::string, std::vector<float>> database;
    for (auto& [speaker, entry] : sums) {
        auto& [sum, count] = entry;
        const float scale = 1.0f / static_cast<float>(count);
        for (auto& value : sum)
            value *= scale;
        database[speaker] = std::move(sum);
    }
    return database;
}

} // namespace corvenna
