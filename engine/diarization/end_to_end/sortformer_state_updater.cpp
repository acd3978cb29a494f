#include "engine/diarization/end_to_end/sortformer_state_updater.h"

#include "engine/diarization/end_to_end/speaker_cache_scoring.h"
#include "engine/foundation/sortformer_error.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace corvenna {
namespace {

constexpr std::int64_t D = SortformerConfig::preEncoderDims;
constexpr std::int64_t N = SortformerConfig::numSpeakers;
constexpr float kLn2 = 0.6931472f;

std::string shortfall(const char* what, std::int64_t required, std::size_t available) {
    return std::string("Not enough ") + what + " streaming update: " + std::to_string(required) + " > " +
           std::to_string(available);
}

template <class T> void append(std::vector<T>& to, std::span<const T> values) {
    to.insert(to.end(), values.begin(), values.end());
}

} // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config)
    : logger_("SortformerStateUpdater"), config_(std::move(config)) {}

std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
    std::vector<float> result(values.size());
    std::transform(values.begin(), values.end(), result.begin(),
                   [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
    return result;
}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds,
                                                              std::int64_t leftContext,
                                                              std::int64_t rightContext) const {
    const std::int64_t S = state.spkcacheLength;
    const std::int64_t F = state.fifoLength;
    if (F > 0) {
        if (static_cast<std::int64_t>(preds.size()) < N * (S + F))
            throw SortformerError::insufficientPredsLength(
                shortfall("predictions for FIFO in", N * (S + F), preds.size()));
        state.fifoPreds.emplace(preds.begin() + N * S, preds.begin() + N * (S + F));
    }

    const std::int64_t T = static_cast<std::int64_t>(chunk.size()) / D;
    const std::int64_t C = std::max<std::int64_t>(0, T - leftContext - rightContext);
    if (leftContext < 0 || rightContext < 0 ||
        static_cast<std::int64_t>(chunk.size()) < (leftContext + C) * D)
        throw SortformerError::insufficientChunkLength(
            shortfall("chunk embeddings for", (leftContext + C) * D, chunk.size()));
    const auto core =
        chunk.subspan(static_cast<std::size_t>(leftContext * D), static_cast<std::size_t>(C * D));

    const std::int64_t P0 = S + F + leftContext;
    const std::int64_t P1 = P0 + C;
    const std::int64_t P2 = P1 + rightContext;
    const auto available = static_cast<std::int64_t>(preds.size());
    if (available < N * P2) {
        if (available < N * P1)
            throw SortformerError::insufficientPredsLength(
                shortfall("predictions for chunk in", N * P1, preds.size()));
        throw SortformerError::insufficientPredsLength(
            shortfall("predictions for tentative predictions in", N * P2, preds.size()));
    }
    const auto confirmed = preds.subspan(static_cast<std::size_t>(N * P0), static_cast<std::size_t>(N * C));
    const auto tentative =
        preds.subspan(static_cast<std::size_t>(N * P1), static_cast<std::size_t>(N * rightContext));

    append(state.fifo, core);
    state.fifoLength = F + C;
    if (!state.fifoPreds)
        state.fifoPreds.emplace();
    append(*state.fifoPreds, confirmed);

    if (state.fifoLength > config_.fifoLen) {
        const std::int64_t pop =
            std::min(state.fifoLength, std::max<std::int64_t>(config_.spkcacheUpdatePeriod,
                                                              state.fifoLength - config_.fifoLen));
        const std::span<const float> fifo(state.fifo);
        const std::span<const float> fifoPreds(*state.fifoPreds);
        const auto poppedEmbeddings = fifo.first(static_cast<std::size_t>(pop * D));
        const auto poppedPreds =
            fifoPreds.first(std::min(fifoPreds.size(), static_cast<std::size_t>(pop * N)));
        updateSilenceProfile(state, poppedEmbeddings, poppedPreds);
        append(state.spkcache, poppedEmbeddings);
        state.spkcacheLength += pop;
        if (state.spkcachePreds) {
            append(*state.spkcachePreds, poppedPreds);
        }
        if (state.spkcacheLength > config_.spkcacheLen && !state.spkcachePreds) {
            std::vector<float> cachePreds(preds.begin(), preds.begin() + N * S);
            append(cachePreds, poppedPreds);
            state.spkcachePreds = std::move(cachePreds);
        }
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + pop * D);
        state.fifoPreds->erase(state.fifoPreds->begin(),
                               state.fifoPreds->begin() + static_cast<std::ptrdiff_t>(poppedPreds.size()));
        state.fifoLength -= pop;
        if (state.spkcacheLength > config_.spkcacheLen)
            compressSpeakerCache(state);
    }
    return StreamingUpdateResult(std::vector<float>(confirmed.begin(), confirmed.end()),
                                 std::vector<float>(tentative.begin(), tentative.end()), N);
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state,
                                                  std::span<const float> embeddings,
                                                  std::span<const float> predictions) const {
    const auto frames = static_cast<std::int64_t>(embeddings.size()) / D;
    const auto width = static_cast<std::int64_t>(state.meanSilenceEmbedding.size());
    for (std::int64_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (std::int64_t s = 0; s < N; ++s) {
            const auto at = static_cast<std::size_t>(i * N + s);
            if (at < predictions.size())
                sum += predictions[at];
        }
        if (!(sum < config_.silenceThreshold))
            continue;
        const auto c = static_cast<float>(state.silenceFrameCount);
        for (std::int64_t k = 0; k < std::min(width, D); ++k) {
            auto& mean = state.meanSilenceEmbedding[static_cast<std::size_t>(k)];
            mean = (mean * c + embeddings[static_cast<std::size_t>(i * D + k)]) / (c + 1);
        }
        state.silenceFrameCount += 1;
    }
}

std::vector<float> SortformerStateUpdater::logPredScores(std::span<const float> predictions) const {
    const float t = config_.predScoreThreshold;
    const auto frames = static_cast<std::int64_t>(predictions.size()) / N;
    std::vector<float> scores(static_cast<std::size_t>(frames * N));
    for (std::int64_t f = 0; f < frames; ++f) {
        const auto row = predictions.subspan(static_cast<std::size_t>(f * N), N);
        float notSpeaking[N];
        float sum = 0;
        for (std::int64_t s = 0; s < N; ++s) {
            notSpeaking[s] = std::log1p(-std::clamp(row[static_cast<std::size_t>(s)], 0.0f, 1.0f - t));
            sum += notSpeaking[s];
        }
        for (std::int64_t s = 0; s < N; ++s) {
            scores[static_cast<std::size_t>(f * N + s)] =
                std::log(std::max(row[static_cast<std::size_t>(s)], t)) - notSpeaking[s] + kLn2 + sum;
        }
    }
    return scores;
}

void SortformerStateUpdater::compressSpeakerCache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds)
        return;
    const std::int64_t L = state.spkcacheLength;
    // One row per cache frame, whatever the stored predictions hold.
    std::vector<float> rows(static_cast<std::size_t>(L * N), 0.0f);
    std::copy_n(state.spkcachePreds->begin(), std::min(rows.size(), state.spkcachePreds->size()),
                rows.begin());
    const std::span<const float> predictions(rows);
    const auto slots = speaker_cache_scoring::selectCacheSlots(
        logPredScores(predictions), predictions, L, N,
        {config_.spkcacheLen, config_.spkcacheSilFramesPerSpk, config_.scoresBoostLatest,
         config_.strongBoostRate, config_.weakBoostRate, config_.minPosScoresRate});

    std::vector<float> cache;
    std::vector<float> cachePreds;
    cache.reserve(static_cast<std::size_t>((config_.spkcacheLen + config_.spkcacheUpdatePeriod) * D));
    cachePreds.reserve(static_cast<std::size_t>(config_.spkcacheLen * N));
    for (const auto& slot : slots) {
        if (slot) {
            const auto embedding =
                std::span<const float>(state.spkcache).subspan(static_cast<std::size_t>(*slot * D), D);
            append(cache, embedding);
            append(cachePreds, predictions.subspan(static_cast<std::size_t>(*slot * N), N));
        } else {
            std::vector<float> silence(D, 0.0f);
            std::copy_n(state.meanSilenceEmbedding.begin(),
                        std::min<std::size_t>(D, state.meanSilenceEmbedding.size()), silence.begin());
            append(cache, std::span<const float>(silence));
            cachePreds.insert(cachePreds.end(), N, 0.0f);
        }
    }
    state.spkcache = std::move(cache);
    state.spkcacheLength = config_.spkcacheLen;
    state.spkcachePreds = std::move(cachePreds);
}

} // namespace corvenna
