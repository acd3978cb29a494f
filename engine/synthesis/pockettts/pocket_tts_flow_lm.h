#pragma once

#include "engine/synthesis/pockettts/pocket_tts_kv_cache.h"
#include "engine/synthesis/pockettts/pocket_tts_layer_keys.h"
#include "engine/synthesis/pockettts/pocket_tts_voice_data.h"
#include "engine/synthesis/pockettts/seeded_rng.h"
#include "platform/neural/model.h"

#include <array>
#include <optional>
#include <span>
#include <vector>

// The IO-path model calls: conditioning the cache on a voice and text, one flow-LM step, one flow decode.
namespace corvenna::PocketTtsSynthesizer {

// [1, 1, width] Float32 holding values[offset … offset + width − 1]. Throws PocketTTSError when the values
// end before that.
platform::neural::MultiArrayPtr createConditioningToken(std::span<const float> values, std::size_t offset,
                                                        int width);

// Runs the batched conditioner over tokenCount embeddings laid end to end, 256 rows a call; rows the flat
// values do not reach stay zero. The capacity is checked once, before any call.
void runCondPrefill(std::span<const float> flatConditioning, int tokenCount, KVCacheState& state,
                    const platform::neural::Model& model, const PocketTtsLayerKeys& layerKeys);

// Conditions the state on count embeddings laid end to end: batched on the prefill model when `prefillModel`
// and `prefillKeys` are given, else one token a call on the one-token model.
void conditionOnTokens(std::span<const float> flat, int count, KVCacheState& state,
                       const platform::neural::Model& model, const PocketTtsLayerKeys& keys,
                       const platform::neural::Model* prefillModel, const PocketTtsLayerKeys* prefillKeys);

// A fresh state conditioned on the voice alone: its snapshot (no model runs), or the begin-of-voice embedding
// and the prompt frames, batched when asked and possible. Throws PocketTTSError for a prompt without a
// 1,024-value begin-of-voice embedding or with fewer values than its frames.
KVCacheState prefillVoice(const PocketTtsVoiceData& voiceData,
                          const std::optional<std::vector<float>>& bosBeforeVoice,
                          const platform::neural::Model& model, const PocketTtsLayerKeys& layerKeys,
                          const platform::neural::Model* prefillModel,
                          const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

// A fresh state conditioned on the voice (its snapshot, or the begin-of-voice embedding and the prompt
// frames) and then on the text embeddings, batched when asked and possible, else one token a call.
KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData,
                            const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice,
                            const platform::neural::Model& model, const PocketTtsLayerKeys& layerKeys,
                            const platform::neural::Model* prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

struct FlowLMStepResult {
    platform::neural::MultiArrayPtr transformerOut; // the model's own output
    float eosLogit = 0;
};

// One flow-LM step: writes one position and returns the transformer output and the end-of-speech logit. The
// state changes only once both were found.
FlowLMStepResult runFlowLMStep(const platform::neural::MultiArrayPtr& sequence,
                               const platform::neural::MultiArrayPtr& bosEmb, KVCacheState& state,
                               const platform::neural::Model& model, const PocketTtsLayerKeys& layerKeys);

// The frame's 32-value latent: the fused flow decoder over the transformer output and seeded noise.
std::array<float, 32> flowDecode(const platform::neural::MultiArray& transformerOut, float temperature,
                                 const platform::neural::Model& model, SeededRNG& rng);

} // namespace corvenna::PocketTtsSynthesizer
