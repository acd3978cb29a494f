#include "engine/asr/engines/paraformer_timestamps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string_view>

namespace corvenna {
namespace {

constexpr int kSubSteps = 3;
constexpr float kTailWeight = 0.45f;
constexpr float kFineThreshold = 0.9999f;
constexpr float kSmallestSum = 1e-6f;
constexpr double kSubStepSeconds = 0.02;
constexpr double kSampleRate = 16000.0;
constexpr double kHopSeconds = 0.01;
constexpr int kSmoothing = 3;
constexpr float kFloor = 1e-4f;
constexpr double kTypicalWithoutGaps = static_cast<double>(0.6f);
constexpr double kLastTokenFloor = 0.4;
constexpr std::int64_t kMinRun = 3;
constexpr double kMinFallback = 0.1;
constexpr std::string_view kWordMark = "\xE2\x96\x81"; // U+2581
constexpr std::string_view kContinuation = "@@";

struct Provisional {
    std::string piece;
    double start;
    double end;
};

} // namespace

std::vector<std::int64_t> ParaformerTimestamps::cifWoHiddenFireIndices(std::span<const float> alphas,
                                                                       float threshold) {
    std::vector<std::int64_t> fires;
    float accumulator = 0.0f;
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        accumulator += alphas[i];
        if (accumulator >= threshold) {
            fires.push_back(static_cast<std::int64_t>(i));
            accumulator -= 1.0f;
        }
    }
    return fires;
}

std::vector<float> ParaformerTimestamps::energyEnvelope(std::span<const float> audio, double sampleRate,
                                                        double hopSec) {
    const std::size_t hop =
        std::max<std::size_t>(static_cast<std::size_t>(std::max(0.0, sampleRate * hopSec)), 1);
    if (hop >= audio.size())
        return {};
    std::vector<float> envelope(audio.size() / hop);
    // Eight frames at a time, each summed in its own order: eight independent sums keep the processor busy
    // where one sum would wait for its previous addition, and every frame's value stays the same.
    constexpr std::size_t lanes = 8;
    std::size_t k = 0;
    for (; k + lanes <= envelope.size(); k += lanes) {
        float sums[lanes] = {};
        const float* first = audio.data() + k * hop;
        for (std::size_t i = 0; i < hop; ++i) {
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                const float sample = first[lane * hop + i];
                sums[lane] += sample * sample;
            }
        }
        for (std::size_t lane = 0; lane < lanes; ++lane)
            envelope[k + lane] = std::sqrt(sums[lane] / static_cast<float>(hop));
    }
    for (; k < envelope.size(); ++k) {
        float sum = 0.0f;
        for (std::size_t i = k * hop; i < (k + 1) * hop; ++i)
            sum += audio[i] * audio[i];
        envelope[k] = std::sqrt(sum / static_cast<float>(hop));
    }
    return envelope;
}

std::vector<float> ParaformerTimestamps::smooth(std::span<const float> values, int window) {
    const auto length = static_cast<std::int64_t>(values.size());
    if (window <= 1 || window >= length)
        return {values.begin(), values.end()};
    const std::int64_t half = window / 2;
    std::vector<float> result(values.size());
    for (std::int64_t i = 0; i < length; ++i) {
        const std::int64_t from = std::max<std::int64_t>(i - half, 0);
        const std::int64_t to = std::min<std::int64_t>(i + half, length - 1);
        float sum = 0.0f;
        for (std::int64_t j = from; j <= to; ++j)
            sum += values[static_cast<std::size_t>(j)];
        result[static_cast<std::size_t>(i)] = sum / static_cast<float>(to - from + 1);
    }
    return result;
}

float ParaformerTimestamps::percentile(std::span<const float> values, float q) {
    if (values.empty())
        return 0.0f;
    const float position = static_cast<float>(values.size() - 1) * q;
    auto index = static_cast<std::int64_t>(std::isfinite(position) ? std::trunc(position) : 0.0f);
    index = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(values.size()) - 1);
    // The value that sorting would put at the index, found without sorting the rest.
    std::vector<float> ordered(values.begin(), values.end());
    const auto at = ordered.begin() + static_cast<std::ptrdiff_t>(index);
    std::nth_element(ordered.begin(), at, ordered.end());
    return *at;
}

std::vector<TimestampedSegment> ParaformerTimestamps::decodeWithTimestamps(std::span<const int> tokenIds,
                                                                           const TokenVocabulary& vocabulary,
                                                                           std::span<const float> alphas,
                                                                           std::span<const float> audio) {
    std::vector<std::string> pieces;
    for (const int id : tokenIds) {
        if (id < 3)
            continue;
        if (const auto found = vocabulary.find(id); found != vocabulary.end() && !found->second.empty())
            pieces.push_back(found->second);
    }
    const std::size_t tokens = pieces.size();
    if (tokens == 0)
        return {};

    std::vector<float> upsampled;
    upsampled.reserve(alphas.size() * kSubSteps + 1);
    for (const float weight : alphas)
        upsampled.insert(upsampled.end(), kSubSteps, weight);
    upsampled.push_back(kTailWeight);
    auto fires = cifWoHiddenFireIndices(upsampled, kFineThreshold);
    if (fires.size() != tokens + 1) {
        const float sum = std::accumulate(upsampled.begin(), upsampled.end(), 0.0f);
        const float scale = static_cast<float>(tokens + 1) / std::max(sum, kSmallestSum);
        for (float& weight : upsampled)
            weight *= scale;
        fires = cifWoHiddenFireIndices(upsampled, kFineThreshold);
    }
    if (fires.size() < 2)
        return {};
    std::vector<double> times;
    times.reserve(fires.size());
    for (const auto fire : fires)
        times.push_back(static_cast<double>(fire) * kSubStepSeconds);

    const auto envelope = smooth(energyEnvelope(audio, kSampleRate, kHopSeconds), kSmoothing);
    const float threshold = envelope.empty() ? kFloor : std::max(percentile(envelope, 0.1f) * 2.5f, kFloor);

    const std::size_t timed = std::min(fires.size() - 1, tokens);
    double typical = kTypicalWithoutGaps;
    if (timed >= 2) {
        std::vector<float> gaps;
        for (std::size_t k = 1; k < timed; ++k)
            gaps.push_back(static_cast<float>(times[k] - times[k - 1]));
        typical = 2.0 * static_cast<double>(percentile(gaps, 0.5f));
    }
    const double duration = static_cast<double>(audio.size()) / kSampleRate;

    std::vector<Provisional> provisional;
    double previousEnd = 0.0;
    for (std::size_t i = 0; i < timed; ++i) {
        const double t = times[i];
        double estimate;
        if (i + 1 < timed) {
            estimate = times[i + 1] - t;
        } else {
            const double rest = duration - t;
            estimate = typical <= kLastTokenFloor ? std::min(kLastTokenFloor, rest) : std::min(typical, rest);
        }
        const double windowEnd = std::min(t + 1.5 * estimate + 0.15, duration);
        std::optional<std::pair<std::int64_t, std::int64_t>> chosen;
        if (!envelope.empty() && previousEnd < windowEnd) {
            const auto size = static_cast<std::int64_t>(envelope.size());
            const std::int64_t first =
                std::max<std::int64_t>(static_cast<std::int64_t>(previousEnd / kHopSeconds), 0);
            const auto windowFrame = static_cast<std::int64_t>(windowEnd / kHopSeconds);
            if (first < size) {
                const std::int64_t last = std::min(std::max(windowFrame, first), size - 1);
                std::vector<std::pair<std::int64_t, std::int64_t>> runs;
                std::int64_t frame = first;
                while (frame <= last) {
                    if (!(envelope[static_cast<std::size_t>(frame)] > threshold)) {
                        ++frame;
                        continue;
                    }
                    const std::int64_t runStart = frame;
                    while (frame <= last && envelope[static_cast<std::size_t>(frame)] > threshold)
                        ++frame;
                    if (frame - runStart >= kMinRun)
                        runs.emplace_back(runStart, frame - 1);
                }
                const std::int64_t centre = 2 * static_cast<std::int64_t>(t / kHopSeconds);
                for (const auto& run : runs) {
                    if (!chosen || std::llabs(run.first + run.second - centre) <
                                       std::llabs(chosen->first + chosen->second - centre))
                        chosen = run;
                }
            }
        }
        double start;
        double end;
        if (chosen) {
            start = static_cast<double>(chosen->first) * kHopSeconds;
            end = static_cast<double>(chosen->second) * kHopSeconds;
        } else {
            start = previousEnd;
            end = estimate <= kMinFallback ? std::min(previousEnd + kMinFallback, duration)
                                           : std::min(previousEnd + estimate, duration);
        }
        provisional.push_back({pieces[i], start, end});
        previousEnd = end;
    }

    std::vector<TimestampedSegment> segments;
    for (std::size_t i = 0; i < provisional.size(); ++i) {
        std::string text = provisional[i].piece;
        const double start = provisional[i].start;
        double end = provisional[i].end;
        while (text.ends_with(kContinuation)) {
            text.resize(text.size() - kContinuation.size());
            if (i + 1 >= provisional.size())
                break;
            ++i;
            std::string_view next = provisional[i].piece;
            if (next.starts_with(kWordMark))
                next.remove_prefix(kWordMark.size());
            text += next;
            end = provisional[i].end;
        }
        if (text.starts_with(kWordMark))
            text.erase(0, kWordMark.size());
        if (!text.empty())
            segments.push_back({std::max(start, 0.0), end, std::move(text)});
    }
    return segments;
}

} // namespace corvenna
