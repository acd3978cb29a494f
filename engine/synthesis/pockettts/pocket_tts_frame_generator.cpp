#include "engine/synthesis/pockettts/pocket_tts_frame_generator.h"

#include "engine/synthesis/pockettts/pocket_tts_constants.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_model_inputs.h"

#include <algorithm>
#include <cmath>

namespace corvenna::PocketTtsSynthesizer {
namespace {

constexpr int capacity = PocketTtsConstants::kvCacheMaxLen;

// Counters that are not finite numbers would be cut to some integer and misplace every later row.
void requireFinitePositions(const KVCacheState& state, std::string_view model, int chunk, int step) {
    for (const auto& counter : state.positions)
        if (counter->count() < 1 || !std::isfinite(counter->value(0)))
            throw PocketTTSError::processingFailed("PocketTTS " + std::string(model) +
                                                   " returned a non-finite cache position" +
                                                   stepLocation(chunk, step));
}

} // namespace

std::vector<float> textConditioning(std::string_view normalized, const PocketTtsConstantsBundle& constants) {
    std::vector<int> ids;
    if (!normalized.empty() && constants.tokenizer)
        ids = constants.tokenizer->encode(normalized);
    std::vector<float> flat;
    for (const auto& row : embedTokens(ids, constants))
        flat.insert(flat.end(), row.begin(), row.end());
    return flat;
}

bool allFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

std::string stepLocation(int chunk, int step) {
    return " in chunk " + std::to_string(chunk + 1) + " at step " + std::to_string(step);
}

void requireChunkSpoken(int position, int remaining, int estimate, int stepLimit, std::optional<int> eosStep,
                        int tail) {
    const bool estimateBound = remaining >= 0 && remaining > estimate;
    const bool tailFitted = eosStep && stepLimit >= *eosStep + tail;
    if (!estimateBound && !tailFitted)
        throw PocketTTSError::processingFailed(
            "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
            "position " +
            std::to_string(position) + ", capacity " + std::to_string(capacity));
}

bool speakChunk(KVCacheState& kv, std::string_view chunkText, int framesAfterEos, ChunkStepper& stepper,
                AudioFrame frame, StreamContinuation<AudioFrame>& out, std::stop_token stop,
                std::string_view logPrefix) {
    const int chunk = frame.chunkIndex;
    const int position = kvCachePosition(kv);
    const int remaining = capacity - position;
    const int estimate = estimateMaxFrames(chunkText);
    const int stepLimit = std::min(estimate, std::max(remaining, 0));
    const int tail = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    auto sequence = stepper.flowlmLayerKeys.vCacheKeys ? createSequenceFromLatent(stepper.bosEmbedding)
                                                       : createNaNSequence();
    std::optional<int> eosStep;
    for (int step = 0; step < stepLimit; ++step) {
        if (stop.stop_requested())
            return false;
        const auto result =
            runFlowLMStep(sequence, stepper.bosEmb, kv, stepper.stepModel, stepper.flowlmLayerKeys);
        requireFinitePositions(kv, "flowlm_step", chunk, step);
        if (!eosStep && result.eosLogit > PocketTtsConstants::eosThreshold) {
            eosStep = step;
            logger().info(std::string(logPrefix) + " EOS at step " + std::to_string(step));
        }
        if (eosStep && step >= *eosStep + tail)
            break;
        const auto latent =
            flowDecode(*result.transformerOut, stepper.temperature, stepper.flowModel, stepper.rng);
        if (!allFinite(latent))
            throw PocketTTSError::processingFailed(
                "PocketTTS flow_decoder_fused returned a non-finite latent" + stepLocation(chunk, step));
        auto audio = runMimiDecoder(latent, stepper.mimiState, stepper.mimiModel, stepper.mimiKeys);
        if (!allFinite(audio))
            throw PocketTTSError::processingFailed("PocketTTS mimi_decoder returned non-finite audio" +
                                                   stepLocation(chunk, step));
        frame.samples = std::move(audio);
        frame.frameIndex = step;
        out.yield(frame);
        sequence = createSequenceFromLatent(latent);
    }
    if (stop.stop_requested())
        return false;
    requireChunkSpoken(position, remaining, estimate, stepLimit, eosStep, tail);
    return true;
}

void StreamingGenerator::generate(StreamContinuation<AudioFrame>& out, std::stop_token stop) {
    ChunkStepper stepper{
        *stepModel,  *flowModel, *mimiModel, flowlmLayerKeys, mimiKeys, constants.bosEmbedding, bosEmb,
        temperature, mimiState,  rng};
    for (int i = 0; i < chunkCount && i < static_cast<int>(chunks.size()); ++i) {
        const auto& chunk = chunks[static_cast<std::size_t>(i)];
        const auto [normalized, framesAfterEos] = normalizeText(chunk.text, chunk.isMidSentence, language);
        logger().info("Stream chunk " + std::to_string(i + 1) + "/" + std::to_string(chunkCount) + ": '" +
                      normalized + "'");
        std::vector<int> ids;
        if (!normalized.empty() && constants.tokenizer)
            ids = constants.tokenizer->encode(normalized);
        const auto embeddings = embedTokens(ids, constants);
        auto state =
            prefillKVCache(voiceData, embeddings, constants.bosBeforeVoice, *condModel, condLayerKeys,
                           condPrefillModel.get(), condPrefillLayerKeys, useCondPrefill);
        requireFinitePositions(state, useCondPrefill ? "cond_prefill" : "cond_step", i, 0);
        if (!speakChunk(state, chunk.text, framesAfterEos, stepper,
                        AudioFrame{{}, 0, i, chunkCount, std::nullopt}, out, stop,
                        "Stream chunk " + std::to_string(i + 1)))
            return;
        if (stop.stop_requested())
            return;
    }
}

AudioFrameStream makeStream(StreamingGenerator generator) {
    return AudioFrameStream([generator = std::move(generator)](StreamContinuation<AudioFrame>& out,
                                                               std::stop_token stop) mutable {
        generator.generate(out, std::move(stop));
    });
}

} // namespace corvenna::PocketTtsSynthesizer
