#include "engine/synthesis/luxtts/luxtts_continuation.h"

#include "engine/synthesis/luxtts/luxtts_constants.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace corvenna::LuxTtsContinuation {

std::int64_t maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed) {
    std::int64_t limit = std::min<std::int64_t>(LuxTtsConstants::maxTokens - 1 - promptTokenCount,
                                                LuxTtsConstants::continuationSpanTokens);
    if (promptFrames > 0 && promptTokenCount > 0 && speed > 0) {
        const double framesPerToken =
            static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount);
        const double budget =
            std::floor(speed * LuxTtsConstants::continuationSpanFrameBudget / framesPerToken);
        // A budget beyond every span limit leaves the limit as it is.
        if (budget < static_cast<double>(limit))
            limit = static_cast<std::int64_t>(budget);
    }
    return limit < 2 ? 1 : limit;
}

std::vector<std::vector<std::int64_t>> chunks(std::span<const std::int64_t> tokenIds, std::int64_t maxTokens,
                                              const TokenIdSet& boundaryTokenIds) {
    const auto count = static_cast<std::int64_t>(tokenIds.size());
    if (maxTokens <= 0)
        maxTokens = 1; // a caller's error; one token per span keeps the call total
    if (maxTokens >= count) {
        if (count == 0)
            return {};
        return {std::vector<std::int64_t>(tokenIds.begin(), tokenIds.end())};
    }
    const std::int64_t spans = (count + maxTokens - 1) / maxTokens;
    std::vector<std::vector<std::int64_t>> result;
    result.reserve(static_cast<std::size_t>(spans));
    std::int64_t e = 0;
    for (std::int64_t r = spans; r >= 2; --r) {
        const std::int64_t target =
            e +
            static_cast<std::int64_t>(std::round(static_cast<double>(count - e) / static_cast<double>(r)));
        const std::int64_t lo = std::max(e + 1, count - (r - 1) * maxTokens);
        const std::int64_t hi = std::min(count - (r - 1), e + maxTokens);
        const std::int64_t window = maxTokens >= 4 ? maxTokens / 4 : 1;
        std::optional<std::int64_t> best;
        for (std::int64_t j = std::max(target - window, lo); j <= std::min(target + window, hi); ++j) {
            if (!boundaryTokenIds.contains(tokenIds[static_cast<std::size_t>(j - 1)]))
                continue;
            if (!best || std::llabs(j - target) < std::llabs(*best - target))
                best = j;
        }
        const std::int64_t cut = best.value_or(std::min(hi, std::max(lo, target)));
        result.emplace_back(tokenIds.begin() + e, tokenIds.begin() + cut);
        e = cut;
    }
    result.emplace_back(tokenIds.begin() + e, tokenIds.end());
    return result;
}

std::int64_t expectedPauseCount(std::span<const std::int64_t> span, const TokenIdSet& pauseTokenIds,
                                const TokenIdSet& boundaryTokenIds) {
    std::size_t end = span.size();
    while (end > 0 && boundaryTokenIds.contains(span[end - 1]))
        --end;
    return std::count_if(span.begin(), span.begin() + static_cast<std::ptrdiff_t>(end),
                         [&](std::int64_t id) { return pauseTokenIds.contains(id); });
}

std::vector<double> textPausePositions(std::string_view text) {
    static constexpr std::array<std::string_view, 8> marks{"\u2026", "\"", "(",      ")",
                                                           "[",      "]",  "\u00AB", "\u00BB"};
    const auto characters = platform::unicode::characters(text);
    const auto n = characters.size();
    std::vector<double> positions;
    for (std::size_t i = 0; i < n;) {
        if (i + 2 < n && characters[i] == "." && characters[i + 1] == "." && characters[i + 2] == ".") {
            positions.push_back(static_cast<double>(i) / static_cast<double>(n));
            i += 3;
            continue;
        }
        if (std::ranges::find(marks, characters[i]) != marks.end())
            positions.push_back(static_cast<double>(i) / static_cast<double>(n));
        ++i;
    }
    return positions;
}

std::vector<std::int64_t> spanPauseAllowances(std::span<const std::int64_t> spanLengths,
                                              std::span<const double> positions) {
    if (spanLengths.empty())
        return {};
    std::int64_t total = 0;
    for (auto length : spanLengths)
        total += length;
    std::vector<std::int64_t> allowances(spanLengths.size(), 0);
    if (total <= 0)
        return allowances;
    for (double x : positions) {
        const double scaled = x * static_cast<double>(total);
        std::size_t chosen = spanLengths.size() - 1;
        std::int64_t sum = 0;
        for (std::size_t k = 0; k < spanLengths.size(); ++k) {
            sum += spanLengths[k];
            // t < sum for the integer part t of scaled; compared in double so that no position overflows.
            if (std::trunc(scaled) < static_cast<double>(sum)) {
                chosen = k;
                break;
            }
        }
        ++allowances[chosen];
    }
    return allowances;
}

void fitPromptLength(std::vector<float>& samples, std::int64_t frames) {
    const auto target = static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) *
                        static_cast<std::size_t>(LuxTtsConstants::hopLength);
    samples.resize(target, 0.0f);
}

bool endsWithPausePunctuation(std::span<const std::int64_t> span, const TokenIdSet& pauseTokenIds,
                              const TokenIdSet& boundaryTokenIds) {
    for (auto id = span.rbegin(); id != span.rend(); ++id) {
        const bool otherBoundary = boundaryTokenIds.contains(*id) && !pauseTokenIds.contains(*id);
        if (!otherBoundary)
            return pauseTokenIds.contains(*id);
    }
    return false;
}

SpeechRuns speechRuns(std::span<const float> samples, std::int64_t sampleRate) {
    if (sampleRate <= 0 || samples.empty())
        return {{}, 1};
    const std::int64_t window = sampleRate < 100 ? 1 : sampleRate / 100;
    const auto count = static_cast<std::int64_t>(samples.size());
    if (count < window)
        return {{}, sampleRate / 100};
    float peak = 0;
    for (float sample : samples)
        peak = std::max(peak, std::fabs(sample));
    if (!(peak > 0))
        return {{}, window};
    const float threshold = peak * peak * LuxTtsConstants::pauseFloorPowerRatio;
    const auto minimumRun =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(static_cast<double>(sampleRate) * 0.05 /
                                                                      static_cast<double>(window))));
    const std::int64_t windows = count / window;
    SpeechRuns result{{}, window};
    std::int64_t open = -1; // the start of the open run, -1 when none is open
    for (std::int64_t k = 0; k <= windows; ++k) {
        bool loud = false;
        if (k < windows) {
            float sum = 0;
            for (std::int64_t i = k * window; i < (k + 1) * window; ++i)
                sum += samples[static_cast<std::size_t>(i)] * samples[static_cast<std::size_t>(i)];
            loud = sum / static_cast<float>(window) > threshold;
        }
        if (loud) {
            if (open < 0)
                open = k;
        } else if (open >= 0) {
            if (k - open >= minimumRun)
                result.runs.push_back({open, k});
            open = -1;
        }
    }
    return result;
}

std::int64_t innerPauseCount(const SpeechRuns& runs, std::int64_t sampleRate) {
    if (runs.runs.size() < 2)
        return 0;
    const auto minimumGap =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(
                                      static_cast<double>(sampleRate) * LuxTtsConstants::pauseMinimumSeconds /
                                      static_cast<double>(std::max<std::int64_t>(runs.windowSize, 1)))));
    std::int64_t pauses = 0;
    for (std::size_t i = 1; i < runs.runs.size(); ++i)
        if (runs.runs[i].start - runs.runs[i - 1].end >= minimumGap)
            ++pauses;
    return pauses;
}

void appendWithCrossfade(std::span<const float> chunk, std::vector<float>& output,
                         std::int64_t crossfadeSamples) {
    if (output.empty()) {
        output.assign(chunk.begin(), chunk.end());
        return;
    }
    if (chunk.empty())
        return;
    const auto m = std::min({static_cast<std::int64_t>(chunk.size()),
                             static_cast<std::int64_t>(output.size()), crossfadeSamples});
    if (m < 1) {
        output.insert(output.end(), chunk.begin(), chunk.end());
        return;
    }
    const auto start = output.size() - static_cast<std::size_t>(m);
    if (m == 1) {
        output[start] = (output[start] + chunk[0]) * 0.5f;
    } else {
        for (std::int64_t i = 0; i < m; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(m - 1);
            auto& sample = output[start + static_cast<std::size_t>(i)];
            sample = (1 - t) * sample + t * chunk[static_cast<std::size_t>(i)];
        }
    }
    output.insert(output.end(), chunk.begin() + m, chunk.end());
}

} // namespace corvenna::LuxTtsContinuation
