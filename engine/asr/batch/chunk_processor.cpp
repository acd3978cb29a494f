#include "engine/asr/batch/chunk_processor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvenna {
namespace {

constexpr std::int64_t kFrame = 1280;
constexpr std::int64_t kModelWindow = 240000;
constexpr std::int64_t kMelHop = 160;
constexpr float kSpeechEndLevel = 0.0005f;
constexpr float kWarmupLevel = 0.003f;

float rms(const std::vector<float>& samples) {
    if (samples.empty())
        return 0;
    float sum = 0;
    for (const float sample : samples)
        sum += sample * sample;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

// The element at index count / 2 of the values sorted ascending (the upper median). NaN sorts last, so no
// sort compares it.
float upperMedian(std::vector<float> values) {
    const auto firstNaN =
        std::partition(values.begin(), values.end(), [](float v) { return !std::isnan(v); });
    std::sort(values.begin(), firstNaN);
    return values[values.size() / 2];
}

} // namespace

ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource,
                               std::int64_t totalSamples, AppLogger logger, double overlapSeconds,
                               std::int64_t melContextSamples, std::int64_t noMelWarmupPrefixFrames)
    : sampleSource_(std::move(sampleSource)), totalSamples_(totalSamples), logger_(std::move(logger)),
      overlapSeconds_(overlapSeconds), melContextSamples_(melContextSamples),
      noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames) {}

ChunkProcessor ChunkProcessor::standard(std::shared_ptr<const AudioSampleSource> sampleSource) {
    const std::int64_t total = sampleSource->sampleCount();
    return ChunkProcessor(std::move(sampleSource), total, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
}

std::vector<float> ChunkProcessor::readSamples(std::int64_t offset, std::int64_t count) const {
    std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    sampleSource_->copySamples(samples, offset, count);
    return samples;
}

float ChunkProcessor::meanSquare(std::int64_t from, std::int64_t to) const {
    from = std::max<std::int64_t>(0, from);
    to = std::min(totalSamples_, to);
    if (to <= from)
        return 0;
    const auto samples = readSamples(from, to - from);
    float sum = 0;
    for (const float sample : samples)
        sum += sample * sample;
    return sum / static_cast<float>(samples.size());
}

std::int64_t ChunkProcessor::overlapSamples(std::int64_t chunkSamples) const {
    const auto wanted = static_cast<std::int64_t>(overlapSeconds_ * 16000.0);
    const std::int64_t overlap = std::min(chunkSamples / 2, wanted);
    return overlap / kFrame * kFrame;
}

ChunkProcessor::ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                        std::optional<AsrModelVersion> modelVersion) const {
    const std::int64_t mel = melChunkContext ? melContextSamples_ : 0;
    const std::int64_t chunk = std::max(kModelWindow - mel - kMelHop, kFrame) / kFrame * kFrame;
    const std::int64_t stride = std::max(chunk - overlapSamples(chunk), kFrame) / kFrame * kFrame;
    const bool v3 = modelVersion && isV3Family(*modelVersion);
    const std::int64_t warmup = !melChunkContext && v3 ? noMelWarmupPrefixFrames_ * kFrame : 0;
    return {chunk, stride, mel, warmup};
}

std::int64_t ChunkProcessor::speechEndSamples() const {
    std::int64_t end = totalSamples_;
    if (end < 1)
        return end;
    while (true) {
        const std::int64_t start = std::max<std::int64_t>(end - kFrame, 0);
        if (rms(readSamples(start, end - start)) >= kSpeechEndLevel)
            return end;
        if (end <= kFrame)
            return totalSamples_;
        end = start;
    }
}

std::vector<ChunkProcessor::ChunkStartDecision>
ChunkProcessor::regularChunkStarts(std::int64_t strideSamples) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (strideSamples < 1)
        return starts;
    for (std::int64_t k = 1; k * strideSamples < totalSamples_; ++k)
        starts.push_back({k * strideSamples, false});
    return starts;
}

bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t position) const {
    std::int64_t offset = 0;
    do {
        if (position + offset >= totalSamples_)
            return true;
        const std::int64_t n = std::min<std::int64_t>(320, totalSamples_ - (position + offset));
        if (rms(readSamples(position + offset, n)) >= kWarmupLevel)
            return true;
        offset += n;
    } while (offset < 3200);
    return false;
}

float ChunkProcessor::boundaryEnergyScore(std::int64_t center, std::int64_t halfWindowSamples) const {
    return meanSquare(center - halfWindowSamples, center + halfWindowSamples);
}

std::vector<ChunkProcessor::ChunkStartDecision>
ChunkProcessor::silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                          bool canUseWarmupPrefix) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (totalSamples_ <= strideSamples || strideSamples < 1)
        return starts;
    const std::int64_t lastFrame = (totalSamples_ - 1) / kFrame;
    std::int64_t previous = 0;
    for (std::int64_t target = strideSamples; target < totalSamples_; target += strideSamples) {
        const std::int64_t earliest = previous + kFrame;
        const std::int64_t latest = previous + chunkSamples - 7680;
        const std::int64_t targetFrame = target / kFrame;
        const std::int64_t aligned = targetFrame * kFrame;
        const std::int64_t fallback = std::min(latest, std::max(earliest, aligned));

        // The quietest frame boundary within `reach` frames of the target: (best, its energy, the median).
        struct Search {
            std::int64_t best;
            float bestEnergy;
            std::optional<float> median;
        };
        const auto search = [&](std::int64_t reach) {
            Search found{fallback, std::numeric_limits<float>::max(), std::nullopt};
            std::vector<float> energies;
            for (std::int64_t f = std::max<std::int64_t>(targetFrame - reach, 1);
                 f <= std::min(targetFrame + reach, lastFrame); ++f) {
                const std::int64_t p = f * kFrame;
                if (p <= previous || p > latest)
                    continue;
                const float energy = meanSquare(p - kFrame, p + kFrame);
                energies.push_back(energy);
                if (energy < found.bestEnergy) {
                    found.best = p;
                    found.bestEnergy = energy;
                }
            }
            if (!energies.empty())
                found.median = upperMedian(std::move(energies));
            return found;
        };
        const auto accepted = [](const Search& s, float ratio) {
            return s.median && ((*s.median > 0 && s.bestEnergy <= ratio * *s.median) ||
                                (*s.median <= 0 && s.bestEnergy <= 0));
        };

        std::int64_t start = fallback;
        bool useWarmup = false;
        const Search wide = search(50);
        if (accepted(wide, 0.05f)) {
            start = wide.best;
            useWarmup = canUseWarmupPrefix && shouldUseWarmupPrefix(wide.best);
            if (canUseWarmupPrefix && *wide.median > 0 && useWarmup && wide.best < fallback &&
                wide.best + chunkSamples - 7680 < totalSamples_) {
                const float atFallback = boundaryEnergyScore(fallback, kFrame);
                const float atEnd = boundaryEnergyScore(wide.best + chunkSamples - 7680, kFrame);
                if (atFallback > 0.8f * *wide.median && atEnd > 0.8f * *wide.median) {
                    start = fallback;
                    useWarmup = false;
                }
            }
        } else {
            const Search narrow = search(6);
            start = accepted(narrow, 0.35f) ? narrow.best : fallback;
        }
        if (start <= previous)
            start = std::min(totalSamples_, previous + strideSamples);
        starts.push_back({start, useWarmup});
        previous = start;
    }
    return starts;
}

} // namespace corvenna
