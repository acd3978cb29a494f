#include "engine/synthesis/pockettts/pocket_tts_session.h"

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/pockettts/pocket_tts_constants.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_model_inputs.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cmath>

namespace corvenna {
namespace {

using namespace PocketTtsSynthesizer;

const AppLogger& sessionLogger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

int snapshotPosition(const KVCacheState& state) {
    if (state.positions.empty() || state.positions.front()->count() < 1)
        throw PocketTTSError::processingFailed("PocketTTS KV cache state has no position counters");
    const double value = state.positions.front()->value(0);
    if (!std::isfinite(value) || value < 0 || value > PocketTtsConstants::kvCacheMaxLen)
        throw PocketTTSError::processingFailed("PocketTTS voice cache position " + std::to_string(value) +
                                               " is outside the cache");
    return static_cast<int>(value);
}

} // namespace

PocketTtsSession::PocketTtsSession(IOParts parts)
    : parts_(std::move(parts)), voiceCachePosition_(snapshotPosition(parts_.voiceKVSnapshot)),
      maxTokensPerChunk_(effectiveMaxTokensPerChunk(parts_.maxTokensPerChunk, voiceCachePosition_)),
      rng_(parts_.seed) {}

PocketTtsSession::~PocketTtsSession() {
    cancel();
}

void PocketTtsSession::start() {
    std::lock_guard lock(lifecycle_);
    if (generation_.joinable())
        return;
    generation_ = std::jthread([this](std::stop_token stop) { generateLoop(std::move(stop)); });
}

void PocketTtsSession::enqueue(std::string text) {
    texts_.yield(std::move(text));
}

void PocketTtsSession::finish() {
    texts_.finish();
}

void PocketTtsSession::cancel() {
    std::lock_guard lock(lifecycle_);
    generation_.request_stop();
    texts_.finish();
    if (generation_.joinable() && generation_.get_id() != std::this_thread::get_id())
        generation_.join();
    if (!generation_.joinable())
        frames_.finish(); // a session stopped before its loop ran still ends its frames
}

std::optional<AudioFrame> PocketTtsSession::nextFrame() {
    return frames_.next();
}

void PocketTtsSession::generateLoop(std::stop_token stop) {
    try {
        int utterance = 0;
        while (auto text = texts_.next()) {
            if (stop.stop_requested())
                break;
            const std::string trimmed(platform::unicode::trimmed(*text));
            if (trimmed.empty())
                continue;
            const auto chunks = chunkTextWithMetadata(
                trimmed, *parts_.constants.tokenizer, maxTokensPerChunk_,
                std::min(maxTokensPerChunk_, PocketTtsConstants::preferredTokensPerChunk),
                voiceCachePosition_, parts_.language);
            sessionLogger().info("Session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) +
                                 " chunk(s)");
            const auto count = static_cast<int>(chunks.size());
            for (int i = 0; i < count && !stop.stop_requested(); ++i)
                generateChunk(chunks[static_cast<std::size_t>(i)], i, count, utterance, stop);
            ++utterance;
        }
        frames_.finish();
    } catch (...) {
        frames_.finish(std::current_exception());
    }
    texts_.finish(); // texts queued after the end are dropped
}

void PocketTtsSession::generateChunk(const TextChunk& chunk, int chunkIndex, int chunkCount,
                                     int utteranceIndex, std::stop_token stop) {
    if (!parts_.condModel || !parts_.stepModel || !parts_.flowModel || !parts_.mimiModel ||
        !parts_.condLayerKeys || !parts_.flowlmLayerKeys || !parts_.bosEmb || !parts_.constants.tokenizer)
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    const auto [normalized, framesAfterEos] = normalizeText(chunk.text, chunk.isMidSentence, parts_.language);
    sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + ": '" + normalized + "'");
    std::vector<int> ids;
    if (!normalized.empty())
        ids = parts_.constants.tokenizer->encode(normalized);
    const auto rows = embedTokens(ids, parts_.constants);
    std::vector<float> flat;
    flat.reserve(rows.size() * PocketTtsConstants::embeddingDim);
    for (const auto& row : rows)
        flat.insert(flat.end(), row.begin(), row.end());
    auto kv = cloneKVCacheState(parts_.voiceKVSnapshot);
    const bool batched = parts_.useCondPrefill && parts_.condPrefillLayerKeys;
    const auto& prefillModel = parts_.condPrefillModel ? parts_.condPrefillModel : parts_.condModel;
    conditionOnTokens(flat, static_cast<int>(rows.size()), kv, *parts_.condModel, *parts_.condLayerKeys,
                      batched ? prefillModel.get() : nullptr,
                      batched ? &*parts_.condPrefillLayerKeys : nullptr);
    ChunkStepper stepper{*parts_.stepModel, *parts_.flowModel,
                         *parts_.mimiModel, *parts_.flowlmLayerKeys,
                         parts_.mimiKeys,   parts_.constants.bosEmbedding,
                         parts_.bosEmb,     parts_.temperature,
                         parts_.mimiState,  rng_};
    speakChunk(kv, chunk.text, framesAfterEos, stepper,
               AudioFrame{{}, 0, chunkIndex, chunkCount, utteranceIndex}, frames_, stop,
               "Session chunk " + std::to_string(chunkIndex));
}

} // namespace corvenna
