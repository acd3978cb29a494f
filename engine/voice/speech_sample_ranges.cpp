#include "engine/voice/speech_sample_ranges.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace corvenna {
namespace {

constexpr std::int64_t kBlock = 4096;

// A pause seen inside a speech range.
struct CandidateSilence {
    std::int64_t start = 0;    // sample where the pause began
    std::int64_t duration = 0; // samples until speech came back
    float minProbability = 0;  // the lowest block probability during the pause
};

struct PendingPause {
    std::int64_t start = 0;
    float lowest = 0;
};

// Pads and gaps are computed wide: a caller's signal length may be shorter than the blocks it gave, which
// leaves ranges that end before they start (dropped at the end) and gaps below zero.
using Wide = __int128;

std::int64_t atMost(Wide value, std::int64_t cap) {
    return static_cast<std::int64_t>(std::clamp<Wide>(value, std::numeric_limits<std::int64_t>::min(), cap));
}

std::int64_t atLeastZero(Wide value) {
    return static_cast<std::int64_t>(std::max<Wide>(value, 0));
}

// The pause to split at: the longest quiet enough one, else the longest (or the latest) of all; the earliest
// among equals.
const CandidateSilence* chooseCut(const std::vector<CandidateSilence>& candidates,
                                  const VadSegmentationConfig& config) {
    const CandidateSilence* chosen = nullptr;
    for (const auto& candidate : candidates) {
        if (candidate.minProbability <= config.silenceThresholdForSplit &&
            (chosen == nullptr || candidate.duration > chosen->duration))
            chosen = &candidate;
    }
    if (chosen != nullptr || candidates.empty())
        return chosen;
    if (!config.useMaxPossibleSilenceAtMaxSpeech)
        return &candidates.back();
    for (const auto& candidate : candidates) {
        if (chosen == nullptr || candidate.duration > chosen->duration)
            chosen = &candidate;
    }
    return chosen;
}

void padRanges(std::vector<SpeechSampleRange>& ranges, std::int64_t pad, std::int64_t length) {
    if (ranges.empty())
        return;
    ranges.front().start = atLeastZero(Wide{ranges.front().start} - pad);
    for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
        auto& current = ranges[i];
        auto& next = ranges[i + 1];
        const Wide gap = Wide{next.start} - current.end;
        const Wide grow = gap < 2 * Wide{pad} ? gap / 2 : Wide{pad};
        current.end = atMost(current.end + grow, length);
        next.start = atLeastZero(next.start - grow);
    }
    ranges.back().end = atMost(Wide{ranges.back().end} + pad, length);

    std::vector<SpeechSampleRange> kept;
    kept.reserve(ranges.size());
    for (auto range : ranges) {
        range.start = std::clamp<std::int64_t>(range.start, 0, length);
        range.end = std::max(std::min(range.end, length), range.start);
        if (range.end > range.start)
            kept.push_back(range);
    }
    ranges = std::move(kept);
}

} // namespace

std::vector<SpeechSampleRange> detectSpeechSampleRanges(std::span<const float> probabilities,
                                                        std::int64_t audioLengthSamples,
                                                        float speechThreshold,
                                                        const VadSegmentationConfig& config) {
    std::vector<SpeechSampleRange> ranges;
    if (probabilities.empty())
        return ranges;
    const float silenceThreshold = config.effectiveNegativeThreshold(speechThreshold);
    const std::int64_t minSpeech = config.minSpeechSamples();
    const std::int64_t minSilence = config.minSilenceSamples();
    const std::int64_t minPause = config.minSilenceAtMaxSpeechSamples();
    const std::int64_t maxSpeech = config.maxSpeechSamples();
    const bool splits = maxSpeech != std::numeric_limits<std::int64_t>::max();
    const std::int64_t length = audioLengthSamples;

    bool triggered = false;
    std::int64_t rangeStart = 0;
    std::optional<PendingPause> pause;
    std::vector<CandidateSilence> candidates;
    const auto record = [&](std::int64_t start, std::int64_t end) {
        if (start < end && end - start >= minSpeech)
            ranges.push_back({start, std::min(end, length)});
    };

    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const std::int64_t p = static_cast<std::int64_t>(i) * kBlock;
        const float q = probabilities[i];
        const bool speech = q >= speechThreshold;
        const bool silent = q < silenceThreshold;

        if (speech) {
            if (pause && p - pause->start > minPause)
                candidates.push_back({pause->start, p - pause->start, pause->lowest});
            pause.reset();
            if (!triggered) {
                triggered = true;
                rangeStart = p;
                continue;
            }
        } else if (!triggered) {
            continue;
        }

        bool pauseStartedBySplit = false;
        if (splits && p - rangeStart > maxSpeech) {
            const CandidateSilence* chosen = chooseCut(candidates, config);
            const std::int64_t cut = chosen != nullptr ? chosen->start : p;
            record(rangeStart, cut);
            const std::optional<CandidateSilence> kept =
                chosen != nullptr ? std::optional<CandidateSilence>(*chosen) : std::nullopt;
            candidates.clear();
            if (!kept || kept->start + kept->duration >= p) {
                triggered = false;
                pause.reset();
                continue;
            }
            rangeStart = kept->start + kept->duration;
            if (!silent) {
                pause.reset();
                continue;
            }
            pause = PendingPause{p, q};
            pauseStartedBySplit = true;
        }

        if (!silent)
            continue;
        if (!pauseStartedBySplit) {
            if (!pause)
                pause = PendingPause{p, q};
            pause->lowest = std::min(pause->lowest, q);
        }
        if (p - pause->start >= minSilence) {
            if (rangeStart < pause->start)
                record(rangeStart, pause->start);
            triggered = false;
            pause.reset();
            candidates.clear();
        }
    }
    if (triggered && rangeStart < length)
        record(rangeStart, length);

    padRanges(ranges, config.speechPadSamples(), length);
    return ranges;
}

} // namespace corvenna
