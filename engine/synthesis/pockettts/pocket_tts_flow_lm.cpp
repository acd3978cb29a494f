#include "engine/synthesis/pockettts/pocket_tts_flow_lm.h"

#include "engine/synthesis/pockettts/pocket_tts_constants.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_model_inputs.h"

#include <algorithm>
#include <string>

namespace corvenna::PocketTtsSynthesizer {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

constexpr int width = PocketTtsConstants::embeddingDim;
constexpr int batchRows = PocketTtsConstants::condPrefillMaxTokens;

int layerCount(const PocketTtsLayerKeys& keys) {
    return static_cast<int>(keys.cacheKeys.size());
}

void conditionOnToken(std::span<const float> values, std::size_t offset, KVCacheState& state,
                      const platform::neural::Model& model, const PocketTtsLayerKeys& keys) {
    auto token = createConditioningToken(values, offset, width);
    validateKVCacheCapacity(kvCachePosition(state), 1);
    FeatureMap inputs{{"conditioning", std::move(token)}};
    addCacheInputs(inputs, state, layerCount(keys));
    const auto output = model.prediction(DictionaryFeatureProvider(std::move(inputs)));
    extractCacheOutputs(output, state, keys, "cond_step");
}

} // namespace

void conditionOnTokens(std::span<const float> flat, int count, KVCacheState& state,
                       const platform::neural::Model& model, const PocketTtsLayerKeys& keys,
                       const platform::neural::Model* prefillModel, const PocketTtsLayerKeys* prefillKeys) {
    if (prefillModel && prefillKeys) {
        runCondPrefill(flat, count, state, *prefillModel, *prefillKeys);
        return;
    }
    for (int k = 0; k < count; ++k)
        conditionOnToken(flat, static_cast<std::size_t>(k) * width, state, model, keys);
}

MultiArrayPtr createConditioningToken(std::span<const float> values, std::size_t offset, int tokenWidth) {
    const auto count = static_cast<std::size_t>(tokenWidth);
    if (offset > values.size() || values.size() - offset < count)
        throw PocketTTSError::processingFailed("PocketTTS conditioning token at " + std::to_string(offset) +
                                               " needs " + std::to_string(count) + " values, " +
                                               std::to_string(values.size()) + " given");
    auto token = MultiArray::make({1, 1, tokenWidth}, ElementType::Float32);
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(offset), count, token->data<float>());
    return token;
}

void runCondPrefill(std::span<const float> flatConditioning, int tokenCount, KVCacheState& state,
                    const platform::neural::Model& model, const PocketTtsLayerKeys& layerKeys) {
    if (tokenCount < 1)
        return;
    validateKVCacheCapacity(kvCachePosition(state), tokenCount);
    for (int offset = 0; offset < tokenCount;) {
        const int chunk = std::min(tokenCount - offset, batchRows);
        auto conditioning = MultiArray::make({1, batchRows, width}, ElementType::Float32);
        const auto from = std::min(flatConditioning.size(), static_cast<std::size_t>(offset) * width);
        const auto take = std::min(flatConditioning.size() - from, static_cast<std::size_t>(chunk) * width);
        std::copy_n(flatConditioning.begin() + static_cast<std::ptrdiff_t>(from), take,
                    conditioning->data<float>());
        auto validLength = MultiArray::make({1}, ElementType::Float32);
        validLength->setValue(0, chunk);
        FeatureMap inputs{{"conditioning", std::move(conditioning)}, {"valid_len", std::move(validLength)}};
        addCacheInputs(inputs, state, layerCount(layerKeys));
        const auto output = model.prediction(DictionaryFeatureProvider(std::move(inputs)));
        extractCacheOutputs(output, state, layerKeys, "cond_prefill");
        offset += chunk;
    }
}

KVCacheState prefillVoice(const PocketTtsVoiceData& voiceData,
                          const std::optional<std::vector<float>>& bosBeforeVoice,
                          const platform::neural::Model& model, const PocketTtsLayerKeys& layerKeys,
                          const platform::neural::Model* prefillModel,
                          const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    const int layers = layerCount(layerKeys);
    const bool split = layerKeys.vCacheKeys.has_value();
    const bool batched = useFastPrefill && prefillLayerKeys && prefillModel != nullptr;
    const PocketTtsLayerKeys* prefillKeys = prefillLayerKeys ? &*prefillLayerKeys : nullptr;
    auto state = voiceData.cacheSnapshot ? kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, split)
                                         : emptyKVCacheState(layers, split);
    const int promptLength = voiceData.promptLength;
    if (!voiceData.cacheSnapshot && promptLength >= 1) {
        if (!bosBeforeVoice)
            throw PocketTTSError::processingFailed("PocketTTS v1 cloned-voice prefill requires "
                                                   "bos_before_voice constant. Re-download the language "
                                                   "pack to get constants_bin/bos_before_voice.bin.");
        if (bosBeforeVoice->size() != static_cast<std::size_t>(width))
            throw PocketTTSError::processingFailed("bos_before_voice has " +
                                                   std::to_string(bosBeforeVoice->size()) +
                                                   " floats, expected " + std::to_string(width));
        const auto promptValues = static_cast<std::size_t>(promptLength) * width;
        if (voiceData.audioPrompt.size() < promptValues)
            throw PocketTTSError::processingFailed("PocketTTS voice prompt holds " +
                                                   std::to_string(voiceData.audioPrompt.size()) +
                                                   " values, expected " + std::to_string(promptValues) +
                                                   " for " + std::to_string(promptLength) + " frames");
        std::vector<float> voice(*bosBeforeVoice);
        voice.insert(voice.end(), voiceData.audioPrompt.begin(),
                     voiceData.audioPrompt.begin() + static_cast<std::ptrdiff_t>(promptValues));
        conditionOnTokens(voice, promptLength + 1, state, model, layerKeys, batched ? prefillModel : nullptr,
                          prefillKeys);
    }
    return state;
}

KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData,
                            const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice,
                            const platform::neural::Model& model, const PocketTtsLayerKeys& layerKeys,
                            const platform::neural::Model* prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    const bool batched = useFastPrefill && prefillLayerKeys && prefillModel != nullptr;
    const PocketTtsLayerKeys* prefillKeys = prefillLayerKeys ? &*prefillLayerKeys : nullptr;
    auto state = prefillVoice(voiceData, bosBeforeVoice, model, layerKeys, prefillModel, prefillLayerKeys,
                              useFastPrefill);
    std::vector<float> text;
    text.reserve(textEmbeddings.size() * width);
    for (const auto& embedding : textEmbeddings) {
        if (embedding.size() != static_cast<std::size_t>(width))
            throw PocketTTSError::processingFailed("PocketTTS text embedding has " +
                                                   std::to_string(embedding.size()) + " values, expected " +
                                                   std::to_string(width));
        text.insert(text.end(), embedding.begin(), embedding.end());
    }
    conditionOnTokens(text, static_cast<int>(textEmbeddings.size()), state, model, layerKeys,
                      batched ? prefillModel : nullptr, prefillKeys);
    logger().info("KV cache prefilled to position " + std::to_string(kvCachePosition(state)));
    return state;
}

FlowLMStepResult runFlowLMStep(const MultiArrayPtr& sequence, const MultiArrayPtr& bosEmb,
                               KVCacheState& state, const platform::neural::Model& model,
                               const PocketTtsLayerKeys& layerKeys) {
    validateKVCacheCapacity(kvCachePosition(state), 1);
    if (!layerKeys.transformerOut || !layerKeys.eosLogit)
        throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
    FeatureMap inputs{{"sequence", sequence}};
    if (!layerKeys.vCacheKeys)
        inputs.emplace("bos_emb", bosEmb);
    addCacheInputs(inputs, state, layerCount(layerKeys));
    const auto output = model.prediction(DictionaryFeatureProvider(std::move(inputs)));
    auto transformerOut = output.multiArray(*layerKeys.transformerOut);
    if (!transformerOut)
        throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
    const auto eos = output.multiArray(*layerKeys.eosLogit);
    if (!eos || eos->count() < 1)
        throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
    const auto logit = static_cast<float>(eos->value(0));
    extractCacheOutputs(output, state, layerKeys, "flowlm_step");
    return {std::move(transformerOut), logit};
}

std::array<float, 32> flowDecode(const MultiArray& transformerOut, float temperature,
                                 const platform::neural::Model& model, SeededRNG& rng) {
    const auto noise = gaussianNoise(rng, temperature);
    auto flat = MultiArray::make({1, width}, ElementType::Float32);
    const auto values = platform::neural::floatValues(transformerOut, width);
    std::copy(values.begin(), values.end(), flat->data<float>());
    auto latentInit = MultiArray::make({1, PocketTtsConstants::latentDim}, ElementType::Float32);
    std::copy(noise.begin(), noise.end(), latentInit->data<float>());
    FeatureMap inputs{{"transformer_out", std::move(flat)}, {"latent_init", std::move(latentInit)}};
    const auto output = model.prediction(DictionaryFeatureProvider(std::move(inputs)));
    const auto names = output.featureNames();
    std::string name = "latent_final";
    if (!names.contains(name))
        name = names.empty() ? std::string() : *names.begin();
    const auto latent = output.multiArray(name);
    if (!latent || latent->count() < PocketTtsConstants::latentDim)
        throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    std::array<float, 32> result{};
    const auto decoded = platform::neural::floatValues(*latent, PocketTtsConstants::latentDim);
    std::copy(decoded.begin(), decoded.end(), result.begin());
    return result;
}

} // namespace corvenna::PocketTtsSynthesizer
