#include "engine/synthesis/pockettts/pocket_tts_synthesizer.h"

#include "engine/foundation/audio_post_processor.h"
#include "engine/foundation/audio_wav.h"
#include "engine/foundation/number_text.h"
#include "engine/synthesis/pockettts/pocket_tts_constants.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_flow_lm.h"
#include "engine/synthesis/pockettts/pocket_tts_model_inputs.h"
#include "engine/synthesis/pockettts/pocket_tts_model_store.h"
#include "engine/synthesis/pockettts/pocket_tts_session.h"
#include "engine/synthesis/pockettts/pocket_tts_text_chunker.h"
#include "platform/crypto.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>

namespace corvenna::PocketTtsSynthesizer {
namespace {

thread_local std::shared_ptr<PocketTtsModelStore> boundStore;

constexpr float deEssAmount = -3.0f;

std::shared_ptr<PocketTtsModelStore> requireStore() {
    auto store = boundStore;
    if (!store)
        throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return store;
}

std::uint64_t resolvedSeed(std::optional<std::uint64_t> seed) {
    if (seed)
        return *seed;
    const auto bytes = platform::crypto::randomBytes(sizeof(std::uint64_t));
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// The frames of a running session as a stream; dropping the stream cancels the session.
AudioFrameStream sessionStream(std::shared_ptr<PocketTtsSession> session) {
    return AudioFrameStream(
        [session = std::move(session)](StreamContinuation<AudioFrame>& out, std::stop_token stop) {
            const std::stop_callback cancel(stop, [&session] { session->cancel(); });
            while (auto frame = session->nextFrame())
                out.yield(std::move(*frame));
        });
}

// The input/output path's pieces, read from the store in the order that decides which missing one is
// reported; `afterConstants` runs once the constants are there (streaming chunks its text then).
struct IOModels {
    PocketTtsConstantsBundle constants;
    std::shared_ptr<platform::neural::Model> condModel, condPrefillModel, stepModel, flowModel, mimiModel;
    bool useCondPrefill = false;
    PocketTtsLayerKeys condLayerKeys, flowlmLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    std::filesystem::path root;
};

IOModels readIOModels(const PocketTtsModelStore& store,
                      const std::function<void(const PocketTtsConstantsBundle&)>& afterConstants = nullptr) {
    IOModels io;
    io.constants = store.constants();
    if (afterConstants)
        afterConstants(io.constants);
    io.condModel = store.condStep();
    const bool hasPrefill = store.hasCondPrefill();
    io.stepModel = store.flowlmStep();
    io.flowModel = store.flowDecoder();
    io.mimiModel = store.mimiDecoder();
    io.condLayerKeys = store.condStepLayerKeys();
    io.condPrefillLayerKeys = store.condPrefillStepLayerKeys();
    io.useCondPrefill = hasPrefill && io.condPrefillLayerKeys.has_value();
    io.condPrefillModel = io.useCondPrefill ? store.condPrefill() : io.condModel;
    io.flowlmLayerKeys = store.flowLMStepLayerKeys();
    io.mimiKeys = store.mimiDecoderKeys();
    io.root = store.repoDir();
    return io;
}

} // namespace

std::shared_ptr<PocketTtsModelStore> currentModelStore() {
    return boundStore;
}

ModelStoreBinding::ModelStoreBinding(std::shared_ptr<PocketTtsModelStore> store)
    : previous_(std::exchange(boundStore, std::move(store))) {}

ModelStoreBinding::~ModelStoreBinding() {
    boundStore = std::move(previous_);
}

AudioFrameStream synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                                     float temperature, std::optional<std::uint64_t> seed,
                                     int maxTokensPerChunk, PocketTtsLanguage language) {
    const auto store = requireStore();
    logger().info("PocketTTS streaming synthesis with custom voice: '" + std::string(text) + "'");
    const int voicePosition = voiceCachePosition(voiceData);
    const int tokenLimit = effectiveMaxTokensPerChunk(maxTokensPerChunk, voicePosition);
    if (store->placement() == PocketTtsModelPlacement::aneState) {
        auto session = makeStateSession(voiceData, temperature, seed, language, tokenLimit);
        session->enqueue(std::string(text));
        session->finish();
        return sessionStream(std::move(session));
    }
    StreamingGenerator generator;
    auto io = readIOModels(*store, [&](const PocketTtsConstantsBundle& constants) {
        generator.chunks = chunkTextWithMetadata(
            text, *constants.tokenizer, tokenLimit,
            std::min(tokenLimit, PocketTtsConstants::preferredTokensPerChunk), voicePosition, language);
    });
    generator.constants = std::move(io.constants);
    generator.condModel = std::move(io.condModel);
    generator.condPrefillModel = std::move(io.condPrefillModel);
    generator.useCondPrefill = io.useCondPrefill;
    generator.stepModel = std::move(io.stepModel);
    generator.flowModel = std::move(io.flowModel);
    generator.mimiModel = std::move(io.mimiModel);
    generator.condLayerKeys = std::move(io.condLayerKeys);
    generator.condPrefillLayerKeys = std::move(io.condPrefillLayerKeys);
    generator.flowlmLayerKeys = std::move(io.flowlmLayerKeys);
    generator.mimiKeys = std::move(io.mimiKeys);
    generator.mimiState = loadMimiInitialState(io.root, generator.mimiKeys);
    generator.bosEmb = createBosEmbedding(generator.constants.bosEmbedding);
    generator.rng = SeededRNG(resolvedSeed(seed));
    generator.voiceData = voiceData;
    generator.chunkCount = static_cast<int>(generator.chunks.size());
    generator.temperature = temperature;
    generator.language = language;
    return makeStream(std::move(generator));
}

AudioFrameStream synthesizeStreaming(std::string_view text, std::string_view voice, float temperature,
                                     std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                     PocketTtsLanguage language) {
    const auto voiceData = requireStore()->voiceData(voice);
    return synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
}

SynthesisResult synthesize(std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language, std::stop_token stop) {
    logger().info("PocketTTS synthesizing with custom voice: '" + std::string(text) + "'");
    const auto start = std::chrono::steady_clock::now();
    SynthesisResult result;
    {
        auto stream = synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
        // A stop request ends the stream early: dropping it stops generation, and the frames so far stay.
        while (!stop.stop_requested()) {
            auto frame = stream.next();
            if (!frame)
                break;
            result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
            ++result.frameCount;
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Generated " + std::to_string(result.frameCount) + " frames in " +
                  number_text::fixed(elapsed, 2) + "s");
    constexpr auto rate = PocketTtsConstants::audioSampleRate;
    if (deEss)
        AudioPostProcessor::applyTtsPostProcessing(result.samples, static_cast<float>(rate), deEssAmount,
                                                   false);
    result.audio = AudioWAV::data(result.samples, rate, true);
    logger().info(
        "Audio duration: " +
        number_text::fixed(static_cast<double>(result.samples.size()) / static_cast<double>(rate), 2) + "s");
    return result;
}

SynthesisResult synthesize(std::string_view text, std::string_view voice, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language, std::stop_token stop) {
    const auto voiceData = requireStore()->voiceData(voice);
    return synthesize(text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language,
                      std::move(stop));
}

std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                              std::optional<std::uint64_t> seed, PocketTtsLanguage language) {
    const auto store = requireStore();
    if (store->placement() == PocketTtsModelPlacement::aneState)
        return makeStateSession(voiceData, temperature, seed, language,
                                PocketTtsConstants::maxTokensPerChunk);
    auto io = readIOModels(*store);
    PocketTtsSession::IOParts parts;
    parts.constants = std::move(io.constants);
    parts.condModel = std::move(io.condModel);
    parts.condPrefillModel = std::move(io.condPrefillModel);
    parts.useCondPrefill = io.useCondPrefill;
    parts.stepModel = std::move(io.stepModel);
    parts.flowModel = std::move(io.flowModel);
    parts.mimiModel = std::move(io.mimiModel);
    parts.condLayerKeys = std::move(io.condLayerKeys);
    parts.condPrefillLayerKeys = std::move(io.condPrefillLayerKeys);
    parts.flowlmLayerKeys = std::move(io.flowlmLayerKeys);
    parts.mimiKeys = std::move(io.mimiKeys);
    parts.mimiState = loadMimiInitialState(io.root, parts.mimiKeys);
    parts.bosEmb = createBosEmbedding(parts.constants.bosEmbedding);
    parts.seed = resolvedSeed(seed);
    parts.voiceKVSnapshot =
        prefillVoice(voiceData, parts.constants.bosBeforeVoice, *parts.condModel, *parts.condLayerKeys,
                     parts.condPrefillModel.get(), parts.condPrefillLayerKeys, parts.useCondPrefill);
    logger().info("Session voice prefill at position " +
                  std::to_string(kvCachePosition(parts.voiceKVSnapshot)));
    parts.temperature = temperature;
    parts.language = language;
    parts.maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
    auto session = std::make_shared<PocketTtsSession>(std::move(parts));
    session->start();
    return session;
}

std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                   std::optional<std::uint64_t> seed,
                                                   PocketTtsLanguage language, int maxTokensPerChunk) {
    const auto store = requireStore();
    if (!store->statefulModelsSupported())
        throw PocketTTSError::processingFailed("PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ "
                                               "(MLState and multifunction CoreML models).");
    PocketTtsSession::StateParts parts;
    parts.constants = store->constants();
    parts.stateModels = store->stateModels();
    parts.mimiModel = store->mimiDecoder();
    parts.mimiKeys = store->mimiDecoderKeys();
    const auto root = store->repoDir();
    parts.mimiState = loadMimiInitialState(root, parts.mimiKeys);
    parts.bosEmb = createBosEmbedding(parts.constants.bosEmbedding);
    parts.seed = resolvedSeed(seed);
    parts.voiceData = voiceData;
    parts.temperature = temperature;
    parts.language = language;
    parts.maxTokensPerChunk = maxTokensPerChunk;
    auto session = std::make_shared<PocketTtsSession>(std::move(parts));
    session->start();
    return session;
}

} // namespace corvenna::PocketTtsSynthesizer
