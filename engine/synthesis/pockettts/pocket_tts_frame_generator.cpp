#include "engine/synthesis/pockettts/pocket_tts_frame_generator.h"

#include "engine/synthesis/pockettts/pocket_tts_constants.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_model_inputs.h"

#include <algorithm>
#include <cmath>

namespace corvenna::PocketTtsSynthesizer {
namespace {

constexpr int capacity = PocketTtsConstants::kvCacheMaxLen;

std::string where(int chunk, int step) {
    return " in chunk " + std::to_string(chunk + 1) + " at step " + std::to_string(step);
}

// Counters that are not finite numbers would be cut to some integer and misplace every later row.
void requireFinitePositions(const KVCacheState& state, std::string_view model, int chunk, int step) {
    for (const auto& counter : state.positions)
        if (counter->count() < 1 || !std::isfinite(counter->value(0)))
            throw PocketTTSError::processingFailed("PocketTTS " + std::string(model) +
                                                   " returned a non-finite cache position" +
                                                   where(chunk, step));
}

template <class Values> bool allFinite(const Values& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

} // namespace

void StreamingGenerator::generate(StreamContinuation<AudioFrame>& out, std::stop_token stop) {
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
        const int position = kvCachePosition(state);
        const int remaining = capacity - position;
        const int estimate = estimateMaxFrames(chunk.text);
        const int stepLimit = std::min(estimate, std::max(remaining, 0));
        const int tail = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
        auto sequence = flowlmLayerKeys.vCacheKeys ? createSequenceFromLatent(constants.bosEmbedding)
                                                   : createNaNSequence();
        std::optional<int> eosStep;
        if (stepLimit > 0 && !stop.stop_requested()) {
            for (int step = 0;;) {
                const auto result = runFlowLMStep(sequence, bosEmb, state, *stepModel, flowlmLayerKeys);
                requireFinitePositions(state, "flowlm_step", i, step);
                if (!eosStep && result.eosLogit > PocketTtsConstants::eosThreshold) {
                    eosStep = step;
                    logger().info("Stream chunk " + std::to_string(i + 1) + " EOS at step " +
                                  std::to_string(step));
                }
                if (eosStep && step >= *eosStep + tail)
                    break;
                const auto latent = flowDecode(*result.transformerOut, temperature, *flowModel, rng);
                if (!allFinite(latent))
                    throw PocketTTSError::processingFailed(
                        "PocketTTS flow_decoder_fused returned a non-finite latent" + where(i, step));
                auto audio = runMimiDecoder(latent, mimiState, *mimiModel, mimiKeys);
                if (!allFinite(audio))
                    throw PocketTTSError::processingFailed(
                        "PocketTTS mimi_decoder returned non-finite audio" + where(i, step));
                out.yield(AudioFrame{std::move(audio), step, i, chunkCount, std::nullopt});
                sequence = createSequenceFromLatent(latent);
                ++step;
                if (step == stepLimit || stop.stop_requested())
                    break;
            }
        }
        if (stop.stop_requested())
            return;
        const bool estimateBound = remaining >= 0 && remaining > estimate;
        const bool tailFitted = eosStep && stepLimit >= *eosStep + tail;
        if (!estimateBound && !tailFitted)
            throw PocketTTSError::processingFailed("PocketTTS generation exhausted the KV cache before "
                                                   "completing the text: conditioning ended at "
                                                   "position " +
                                                   std::to_string(position) + ", capacity " +
                                                   std::to_string(capacity));
    }
}

AudioFrameStream makeStream(StreamingGenerator generator) {
    return AudioFrameStream([generator = std::move(generator)](StreamContinuation<AudioFrame>& out,
                                                               std::stop_token stop) mutable {
        generator.generate(out, std::move(stop));
    });
}

} // namespace corvenna::PocketTtsSynthesizer
