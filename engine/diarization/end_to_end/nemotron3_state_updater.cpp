#include "engine/diarization/end_to_end/nemotron3_state_updater.h"

#include "engine/diarization/end_to_end/speaker_cache_scoring.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvenna {
namespace {

constexpr std::int64_t N = Nemotron3Config::numSpeakers;
constexpr std::int64_t D = Nemotron3Config::preEncoderDims;
constexpr std::int64_t U = Nemotron3Config::upsampleFactor;
constexpr float kLn2 = 0.6931472f;

std::span<const float> rows(std::span<const float> values, std::int64_t first, std::int64_t count,
                            std::int64_t width) {
    return values.subspan(static_cast<std::size_t>(first * width), static_cast<std::size_t>(count * width));
}

} // namespace

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& config)
    : spkcache(static_cast<std::size_t>(config.spkcacheLen) * D, 0.0f),
      spkcachePreds(static_cast<std::size_t>(config.spkcacheLen) * N, 0.0f),
      fifo(static_cast<std::size_t>(config.fifoLen) * D, 0.0f),
      fifoPreds(static_cast<std::size_t>(config.fifoLen) * N, 0.0f) {}

Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(std::move(silenceEmbedding)) {
    silenceEmbedding_.resize(D, 0.0f);
}

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   std::span<const float> chunkEmbeddings,
                                                   std::int64_t chunkEncLength,
                                                   std::span<const float> predictions,
                                                   std::span<const float> highResPredictions, std::int64_t lc,
                                                   std::int64_t rc) const {
    const std::int64_t S = state.spkcacheLength;
    const std::int64_t F = state.fifoLength;
    const std::int64_t T = config_.chunkEncFrames();
    if (lc < 0 || rc < 0 || lc > T)
        throw Nemotron3Error::inferenceFailed("Chunk contexts " + std::to_string(lc) + " and " +
                                              std::to_string(rc) + " do not fit a chunk of " +
                                              std::to_string(T) + " frames");
    const std::int64_t C =
        std::max<std::int64_t>(0, std::min(std::max<std::int64_t>(chunkEncLength - lc, 0), T - lc - rc));
    const std::int64_t end = S + F + lc + C;
    if (static_cast<std::int64_t>(predictions.size()) < N * end ||
        static_cast<std::int64_t>(highResPredictions.size()) < U * N * end ||
        static_cast<std::int64_t>(chunkEmbeddings.size()) < (lc + C) * D)
        throw Nemotron3Error::inferenceFailed("The model output covers fewer than the " +
                                              std::to_string(end) + " packed frames of this chunk");

    Nemotron3ChunkResult result;
    const auto confirmed = rows(highResPredictions, U * (S + F + lc), U * C, N);
    result.probabilities.assign(confirmed.begin(), confirmed.end());
    result.frameCount = U * C;
    result.numSpeakers = N;

    // Working FIFO: its rows, then the core.
    std::vector<float> fifo(state.fifo.begin(), state.fifo.begin() + F * D);
    const auto core = rows(chunkEmbeddings, lc, C, D);
    fifo.insert(fifo.end(), core.begin(), core.end());
    std::vector<float> fifoPreds;
    const auto fifoPart = rows(predictions, S, F, N);
    const auto corePart = rows(predictions, S + F + lc, C, N);
    fifoPreds.insert(fifoPreds.end(), fifoPart.begin(), fifoPart.end());
    fifoPreds.insert(fifoPreds.end(), corePart.begin(), corePart.end());
    const std::int64_t K = F + C;
    std::int64_t pop = 0;
    if (C == 0)
        pop = F;
    else if (K > config_.fifoLen)
        pop = std::min(std::max<std::int64_t>(config_.spkcacheUpdatePeriod, K - config_.fifoLen), K);

    std::fill(state.fifo.begin(), state.fifo.end(), 0.0f);
    std::fill(state.fifoPreds.begin(), state.fifoPreds.end(), 0.0f);
    const std::int64_t kept = std::min<std::int64_t>(K - pop, config_.fifoLen);
    std::copy_n(fifo.begin() + pop * D, kept * D, state.fifo.begin());
    std::copy_n(fifoPreds.begin() + pop * N, kept * N, state.fifoPreds.begin());
    state.fifoLength = kept;

    const std::int64_t W = S + pop;
    if (W > config_.spkcacheLen) {
        std::vector<float> embeddings(state.spkcache.begin(), state.spkcache.begin() + S * D);
        embeddings.insert(embeddings.end(), fifo.begin(), fifo.begin() + pop * D);
        std::vector<float> preds;
        if (state.spkcacheCompressed) {
            preds.assign(state.spkcachePreds.begin(), state.spkcachePreds.begin() + S * N);
        } else {
            const auto cachePart = rows(predictions, 0, S, N);
            preds.assign(cachePart.begin(), cachePart.end());
        }
        preds.insert(preds.end(), fifoPreds.begin(), fifoPreds.begin() + pop * N);
        compress(embeddings, preds, W, state);
    } else if (pop >= 1) {
        std::copy_n(fifo.begin(), pop * D, state.spkcache.begin() + S * D);
        std::copy_n(fifoPreds.begin(), pop * N, state.spkcachePreds.begin() + S * N);
        state.spkcacheLength = W;
    }
    return result;
}

std::vector<float> Nemotron3StateUpdater::logPredScores(std::span<const float> predictions) const {
    const float t = config_.predScoreThreshold;
    const float largest = std::numeric_limits<float>::max();
    const auto frames = static_cast<std::int64_t>(predictions.size()) / N;
    std::vector<float> scores(static_cast<std::size_t>(frames * N));
    for (std::int64_t f = 0; f < frames; ++f) {
        float b[N];
        float sum = 0;
        for (std::int64_t s = 0; s < N; ++s) {
            const float p = predictions[static_cast<std::size_t>(f * N + s)];
            b[s] = std::log(std::clamp(1 - p, t, largest));
            sum += b[s];
        }
        for (std::int64_t s = 0; s < N; ++s) {
            const float p = predictions[static_cast<std::size_t>(f * N + s)];
            scores[static_cast<std::size_t>(f * N + s)] =
                std::log(std::clamp(p, t, largest)) - b[s] + sum + kLn2;
        }
    }
    return scores;
}

void Nemotron3StateUpdater::compress(std::span<const float> embeddings, std::span<const float> predictions,
                                     std::int64_t frames, Nemotron3StreamingState& state) const {
    // Only a positive boost favours the newest frames.
    const float boostLatest = config_.scoresBoostLatest > 0 ? config_.scoresBoostLatest : 0.0f;
    const auto slots = speaker_cache_scoring::selectCacheSlots(
        logPredScores(predictions), predictions, frames, N,
        {config_.spkcacheLen, config_.spkcacheSilFramesPerSpk, boostLatest, config_.strongBoostRate,
         config_.weakBoostRate, config_.minPosScoresRate});
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        auto* embedding = state.spkcache.data() + slot * D;
        auto* prediction = state.spkcachePreds.data() + slot * N;
        if (slots[slot]) {
            std::copy_n(embeddings.begin() + *slots[slot] * D, D, embedding);
            std::copy_n(predictions.begin() + *slots[slot] * N, N, prediction);
        } else {
            std::copy_n(silenceEmbedding_.begin(), D, embedding);
            std::fill_n(prediction, N, 0.0f);
        }
    }
    state.spkcacheLength = config_.spkcacheLen;
    state.spkcacheCompressed = true;
}

} // namespace corvenna
