#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/chunk_processor.h"
#include "engine/foundation/number_text.h"
#include "platform/task.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace corvenna {
namespace {

constexpr std::int64_t kFrame = 1280;
constexpr std::int64_t kChunkSamples = 239360;
constexpr std::int64_t kWarmupPrefix = 8960;
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

using Tokens = std::vector<TokenTuple>;

float mean(float sum, std::int64_t count) {
    return count > 0 ? sum / static_cast<float>(count) : kNegativeInfinity;
}

void tally(const Tokens& tokens, std::int64_t& count, float& sum) {
    count += static_cast<std::int64_t>(tokens.size());
    for (const auto& token : tokens)
        sum += token.confidence;
}

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

} // namespace

float DualDecodeProbe::confidenceA() const {
    return mean(confidenceSumA, countA);
}

float DualDecodeProbe::confidenceB() const {
    return mean(confidenceSumB, countB);
}

float DualDecodeProbe::confidenceC() const {
    return mean(confidenceSumC, countC);
}

float DualDecodeProbe::ratioB() const {
    return countA > 0 ? static_cast<float>(countB) / static_cast<float>(countA) : 1.0f;
}

float DualDecodeProbe::ratioC() const {
    return countA > 0 ? static_cast<float>(countC) / static_cast<float>(countA) : 1.0f;
}

float DualDecodeProbe::agreement() const {
    return countA > 0 ? static_cast<float>(agreeing) / static_cast<float>(countA) : 1.0f;
}

char DualDecodeProbe::choice() const {
    const float a = confidenceA();
    const float c = confidenceC();
    if (countA > 0 && ratioC() >= 1.15f && agreement() >= 0.75f && a - 0.03f <= c && c <= a + 0.03f)
        return 'C';
    if (ratioB() >= 0.6f && ratioB() <= 0.9f && confidenceB() > a + 0.001f)
        return 'B';
    return 'A';
}

std::string DualDecodeProbe::line() const {
    return "[dual-decode probe] A=(n=" + std::to_string(countA) +
           ", conf=" + number_text::shortest(confidenceA()) + ") B=(n=" + std::to_string(countB) +
           ", conf=" + number_text::shortest(confidenceB()) + ") C=(n=" + std::to_string(countC) +
           ", conf=" + number_text::shortest(confidenceC()) + ") B/A=" + number_text::shortest(ratioB()) +
           " C/A=" + number_text::shortest(ratioC()) + " C-agree=" + number_text::shortest(agreement()) +
           " -> " + std::string(1, choice());
}

ASRResult ChunkProcessor::processWithDualDecodeArbitration(
    AsrManager& manager, const std::vector<AsrManager*>& workers, std::int64_t decoderLayers,
    std::int64_t maxModelSamples, std::optional<AsrModelVersion> /*modelVersion*/,
    Clock::time_point startTime, const ProgressHandler& progressHandler, std::optional<Language> language,
    std::stop_token stop) const {
    const AppLogger logger("ChunkProcessor");
    const std::int64_t stride =
        std::max(kFrame, kChunkSamples - overlapSamples(kChunkSamples)) / kFrame * kFrame;
    const std::int64_t speechEnd = speechEndSamples();
    const auto layoutA = silenceAlignedChunkStarts(kChunkSamples, stride, false);
    const auto layoutB = silenceAlignedChunkStarts(kChunkSamples, stride, true);
    const auto layoutC = regularChunkStarts(stride);
    AsrManager& decoder = workers.empty() ? manager : *workers.front();
    if (layoutA.empty())
        return assemble(manager, {}, startTime);

    const auto decode = [&](std::size_t index, std::int64_t start, std::int64_t warmup) {
        return decodeOneChunk(start, static_cast<std::int64_t>(index), kChunkSamples, warmup, speechEnd,
                              decoder, decoderLayers, maxModelSamples, language, stop);
    };
    const auto report = [&](double fraction) {
        if (progressHandler)
            progressHandler(std::min(1.0, fraction));
    };
    const auto countA = static_cast<double>(layoutA.size());

    std::vector<Tokens> outputs;
    outputs.push_back(decode(0, layoutA[0].start, 0));
    report(1.0 / countA);

    const std::size_t probeLimit = std::min<std::size_t>(layoutA.size() - 1, 3);
    const auto tolerance = static_cast<std::int64_t>(overlapSeconds_ / 0.08) / 2;
    DualDecodeProbe probe;
    std::vector<Tokens> probesA;
    std::vector<Tokens> probesB;
    std::vector<Tokens> probesC;
    for (std::size_t i = 1; i <= probeLimit; ++i) {
        throwIfStopped(stop);
        const Tokens ai = decode(i, layoutA[i].start, 0);
        Tokens bi = ai;
        if (i < layoutB.size()) {
            const std::int64_t warmup =
                layoutB[i].useWarmupPrefix ? std::min(layoutB[i].start, kWarmupPrefix) : 0;
            if (layoutB[i].start != layoutA[i].start || warmup != 0)
                bi = decode(i, layoutB[i].start, warmup);
        }
        Tokens ci = ai;
        if (i < layoutC.size() && layoutC[i].start != layoutA[i].start)
            ci = decode(i, layoutC[i].start, 0);
        for (const auto& token : ai) {
            const bool agrees = std::any_of(ci.begin(), ci.end(), [&](const TokenTuple& other) {
                return other.token == token.token &&
                       std::llabs(other.timestamp - token.timestamp) <= tolerance;
            });
            probe.agreeing += agrees ? 1 : 0;
        }
        tally(ai, probe.countA, probe.confidenceSumA);
        tally(bi, probe.countB, probe.confidenceSumB);
        tally(ci, probe.countC, probe.confidenceSumC);
        probesA.push_back(ai);
        probesB.push_back(std::move(bi));
        probesC.push_back(std::move(ci));
    }

    const char chosen = probe.choice();
    logger.debug(probe.line());
    const auto& layout = chosen == 'B' ? layoutB : chosen == 'C' ? layoutC : layoutA;
    const auto& probes = chosen == 'B' ? probesB : chosen == 'C' ? probesC : probesA;
    outputs.insert(outputs.end(), probes.begin(), probes.end());
    if (probeLimit > 0)
        report(static_cast<double>(probeLimit + 1) / countA);
    for (std::size_t j = probeLimit + 1; j < layout.size(); ++j) {
        throwIfStopped(stop);
        const std::int64_t warmup =
            chosen == 'B' && layout[j].useWarmupPrefix ? std::min(layout[j].start, kWarmupPrefix) : 0;
        outputs.push_back(decode(j, layout[j].start, warmup));
        report(static_cast<double>(j + 1) / countA);
    }

    const auto byTime = [](const TokenTuple& x, const TokenTuple& y) { return x.timestamp < y.timestamp; };
    Tokens tokens;
    if (outputs.size() == 1) {
        tokens = outputs.front();
        std::stable_sort(tokens.begin(), tokens.end(), byTime);
    } else if (outputs.size() > 1) {
        const auto vocabulary = manager.vocabulary();
        tokens = mergeInOrder(outputs, *vocabulary);
        std::stable_sort(tokens.begin(), tokens.end(), byTime);
        tokens = collapseSeamWordDuplicates(tokens, *vocabulary);
    }
    return assemble(manager, tokens, startTime);
}

} // namespace corvenna
