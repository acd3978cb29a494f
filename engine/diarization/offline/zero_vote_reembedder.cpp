#include "engine/diarization/offline/zero_vote_reembedder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvenna {

std::vector<std::pair<std::int64_t, std::int64_t>>
ZeroVoteReembedder::detectRuns(std::span<const std::int64_t> speakerCountPerFrame,
                               std::span<const double> activationSums, std::int64_t clusterSlots,
                               double frameDuration, double minDurationSeconds) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    if (!(frameDuration > 0) || clusterSlots < 1)
        return runs;
    const auto width = static_cast<std::size_t>(clusterSlots);
    const auto frames =
        static_cast<std::int64_t>(std::min(speakerCountPerFrame.size(), activationSums.size() / width));
    const auto qualifies = [&](std::int64_t f) {
        const auto sums = activationSums.subspan(static_cast<std::size_t>(f) * width, width);
        return speakerCountPerFrame[static_cast<std::size_t>(f)] == 1 &&
               std::all_of(sums.begin(), sums.end(), [](double value) { return value == 0; });
    };
    std::int64_t f = 0;
    while (f < frames) {
        if (!qualifies(f)) {
            ++f;
            continue;
        }
        const std::int64_t start = f;
        while (f < frames && qualifies(f))
            ++f;
        if (static_cast<double>(f - start) * frameDuration >= minDurationSeconds)
            runs.emplace_back(start, f);
    }
    return runs;
}

std::optional<ZeroVoteReembedder::Assignment>
ZeroVoteReembedder::assignment(std::span<const double> embedding,
                               const std::vector<std::vector<double>>& centroids) {
    if (embedding.empty() || centroids.empty() ||
        !std::all_of(embedding.begin(), embedding.end(), [](double value) { return std::isfinite(value); }))
        return std::nullopt;
    double ee = 0;
    for (const double value : embedding)
        ee += value * value;
    Assignment answer;
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        const auto& centroid = centroids[k];
        if (centroid.size() != embedding.size())
            return std::nullopt;
        double ec = 0, cc = 0;
        for (std::size_t i = 0; i < centroid.size(); ++i) {
            ec += embedding[i] * centroid[i];
            cc += centroid[i] * centroid[i];
        }
        const double cosine = ec / std::sqrt(ee * cc);
        if (!std::isfinite(cosine))
            return std::nullopt;
        answer.similarities.push_back(cosine);
        if (cosine > best) {
            best = cosine;
            answer.clusterIndex = static_cast<std::int64_t>(k);
        }
    }
    return answer;
}

} // namespace corvenna
