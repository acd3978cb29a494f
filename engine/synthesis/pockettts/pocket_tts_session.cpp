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

PocketTtsSession::IOParts commonParts(PocketTtsSession::StateParts& parts) {
    PocketTtsSession::IOParts common;
    common.mimiState = std::move(parts.mimiState);
    common.constants = std::move(parts.constants);
    common.mimiModel = std::move(parts.mimiModel);
    common.mimiKeys = std::move(parts.mimiKeys);
    common.bosEmb = std::move(parts.bosEmb);
    common.temperature = parts.temperature;
    common.seed = parts.seed;
    common.language = parts.language;
    common.maxTokensPerChunk = parts.maxTokensPerChunk;
    return common;
}

} // namespace

PocketTtsSession::PocketTtsSession(IOParts parts)
    : parts_(std::move(parts)), voiceCachePosition_(snapshotPosition(parts_.voiceKVSnapshot)),
      maxTokensPerChunk_(effectiveMaxTokensPerChunk(parts_.maxTokensPerChunk, voiceCachePosition_)),
      rng_(parts_.seed) {}

PocketTtsSession::PocketTtsSession(StateParts parts)
    : parts_(commonParts(parts)), stateModels_(std::move(parts.stateModels)),
      stateVoiceData_(std::move(parts.voiceData)),
      voiceCachePosition_(PocketTtsSynthesizer::voiceCachePosition(*stateVoiceData_)),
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
    if (stateModels_) {
        generateChunkStateful(chunk, chunkIndex, chunkCount, utteranceIndex, stop);
        return;
    }
    if (!parts_.condModel || !parts_.stepModel || !parts_.flowModel || !parts_.mimiModel ||
        !parts_.condLayerKeys || !parts_.flowlmLayerKeys || !parts_.bosEmb || !parts_.constants.tokenizer)
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    const auto [normalized, framesAfterEos] = normalizeText(chunk.text, chunk.isMidSentence, parts_.language);
    sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + ": '" + normalized + "'");
    const auto flat = textConditioning(normalized, parts_.constants);
    const auto rows = static_cast<int>(flat.size() / PocketTtsConstants::embeddingDim);
    auto kv = cloneKVCacheState(parts_.voiceKVSnapshot);
    const bool batched = parts_.useCondPrefill && parts_.condPrefillLayerKeys;
    const auto& prefillModel = parts_.condPrefillModel ? parts_.condPrefillModel : parts_.condModel;
    conditionOnTokens(flat, rows, kv, *parts_.condModel, *parts_.condLayerKeys,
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

PocketTtsStateEngine& PocketTtsSession::stateEngine() {
    if (stateEngine_)
        return *stateEngine_;
    if (!stateModels_ || !stateModels_->prefill || !stateModels_->generate)
        throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
    stateEngine_ = std::make_unique<PocketTtsStateEngine>(*stateModels_, transformerLayers(parts_.language));
    return *stateEngine_;
}

const PocketTtsStateEngine::Fp16Snapshot&
PocketTtsSession::stateVoiceFp16Snapshot(PocketTtsStateEngine& engine) {
    if (stateVoiceSnapshot_)
        return *stateVoiceSnapshot_;
    if (!stateVoiceData_)
        throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
    const auto& voice = *stateVoiceData_;
    PocketTtsStateEngine::Fp16Snapshot snapshot;
    if (voice.cacheSnapshot) {
        snapshot =
            PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, transformerLayers(parts_.language));
    } else if (voice.promptLength < 1) {
        engine.resetToZero();
        snapshot = engine.captureSnapshot();
    } else {
        const auto& bos = parts_.constants.bosBeforeVoice;
        if (!bos)
            throw PocketTTSError::processingFailed("PocketTTS cloned-voice prefill requires bos_before_voice "
                                                   "constant. Re-download the language pack.");
        // Neither array is read past its end: a wrong-sized embedding or a short prompt is refused.
        constexpr auto width = static_cast<std::size_t>(PocketTtsConstants::embeddingDim);
        if (bos->size() != width)
            throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bos->size()) +
                                                   " floats, expected " + std::to_string(width));
        const auto promptValues = static_cast<std::size_t>(voice.promptLength) * width;
        if (voice.audioPrompt.size() < promptValues)
            throw PocketTTSError::processingFailed("PocketTTS voice prompt holds " +
                                                   std::to_string(voice.audioPrompt.size()) +
                                                   " values, expected " + std::to_string(promptValues) +
                                                   " for " + std::to_string(voice.promptLength) + " frames");
        std::vector<float> flat(*bos);
        flat.insert(flat.end(), voice.audioPrompt.begin(),
                    voice.audioPrompt.begin() + static_cast<std::ptrdiff_t>(promptValues));
        engine.resetToZero();
        engine.prefill(flat, voice.promptLength + 1);
        snapshot = engine.captureSnapshot();
    }
    stateVoiceSnapshot_ = std::move(snapshot);
    sessionLogger().info("Session state voice snapshot ready at position " +
                         std::to_string(static_cast<int>(stateVoiceSnapshot_->position)));
    return *stateVoiceSnapshot_;
}

void PocketTtsSession::generateChunkStateful(const TextChunk& chunk, int chunkIndex, int chunkCount,
                                             int utteranceIndex, const std::stop_token& stop) {
    auto& engine = stateEngine();
    const auto& snapshot = stateVoiceFp16Snapshot(engine);
    if (!parts_.mimiModel || !parts_.constants.tokenizer)
        throw PocketTTSError::processingFailed(
            "PocketTTS state session missing its Mimi decoder or tokenizer");
    const std::string n = std::to_string(chunkIndex);
    const auto [normalized, framesAfterEos] = normalizeText(chunk.text, chunk.isMidSentence, parts_.language);
    sessionLogger().info("Session chunk " + n + " (state): '" + normalized + "'");
    const auto flat = textConditioning(normalized, parts_.constants);
    const auto rows = static_cast<int>(flat.size() / PocketTtsConstants::embeddingDim);
    engine.reset(snapshot);
    engine.prefill(flat, rows);
    const float conditioned = engine.position();
    if (!std::isfinite(conditioned))
        throw PocketTTSError::processingFailed("PocketTTS pocket_state returned a non-finite cache position" +
                                               stepLocation(chunkIndex, 0));
    const int position = static_cast<int>(conditioned);
    sessionLogger().info("State KV prefilled to position " + std::to_string(position));

    constexpr int capacity = PocketTtsConstants::kvCacheMaxLen;
    const int remaining = capacity - position;
    const int estimate = estimateMaxFrames(chunk.text);
    const int stepLimit = std::min(std::max(remaining, 0), estimate);
    const int tail = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    std::vector<float> input = parts_.constants.bosEmbedding;
    std::optional<int> eosStep;
    for (int step = 0; step < stepLimit; ++step) {
        if (stop.stop_requested())
            return;
        const auto noise = gaussianNoise(rng_, parts_.temperature);
        const auto frame = engine.generateFrame(input, noise);
        if (!eosStep && frame.eosLogit > PocketTtsConstants::eosThreshold) {
            eosStep = step;
            sessionLogger().info("Session chunk " + n + " (state) EOS at step " + std::to_string(step));
        }
        if (eosStep && step >= *eosStep + tail)
            break;
        if (!allFinite(frame.latent))
            throw PocketTTSError::processingFailed("PocketTTS pocket_state returned a non-finite latent" +
                                                   stepLocation(chunkIndex, step));
        auto audio = runMimiDecoder(frame.latent, parts_.mimiState, *parts_.mimiModel, parts_.mimiKeys);
        if (!allFinite(audio))
            throw PocketTTSError::processingFailed("PocketTTS mimi_decoder returned non-finite audio" +
                                                   stepLocation(chunkIndex, step));
        frames_.yield(AudioFrame{std::move(audio), step, chunkIndex, chunkCount, utteranceIndex});
        input.assign(frame.latent.begin(), frame.latent.end());
    }
    if (stop.stop_requested())
        return;
    requireChunkSpoken(position, remaining, estimate, stepLimit, eosStep, tail);
}

} // namespace corvenna
