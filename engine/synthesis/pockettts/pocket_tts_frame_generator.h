#pragma once

#include "engine/foundation/producer_stream.h"
#include "engine/synthesis/pockettts/pocket_tts_constants_loader.h"
#include "engine/synthesis/pockettts/pocket_tts_flow_lm.h"
#include "engine/synthesis/pockettts/pocket_tts_language.h"
#include "engine/synthesis/pockettts/pocket_tts_mimi_state.h"
#include "engine/synthesis/pockettts/pocket_tts_text_chunker.h"

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna::PocketTtsSynthesizer {

// One generation step's audio: 1,920 samples at 24 kHz.
struct AudioFrame {
    std::vector<float> samples;
    int frameIndex = 0; // within its chunk, from 0
    int chunkIndex = 0;
    int chunkCount = 0;
    std::optional<int> utteranceIndex; // set by streaming sessions only
};

using AudioFrameStream = ProducerStream<AudioFrame>;

// What the step loop of one chunk uses besides its cache; the noise generator and the Mimi state run on from
// chunk to chunk.
struct ChunkStepper {
    const platform::neural::Model& stepModel;
    const platform::neural::Model& flowModel;
    const platform::neural::Model& mimiModel;
    const PocketTtsLayerKeys& flowlmLayerKeys;
    const PocketTtsMimiKeys& mimiKeys;
    const std::vector<float>& bosEmbedding;
    const platform::neural::MultiArrayPtr& bosEmb;
    float temperature;
    MimiState& mimiState;
    SeededRNG& rng;
};

// The rules both step loops (input/output caches and the stateful model) share.

// The text's embedding rows laid end to end (none for an empty text).
std::vector<float> textConditioning(std::string_view normalized, const PocketTtsConstantsBundle& constants);
// Whether every value is a finite number.
bool allFinite(std::span<const float> values);
// " in chunk <chunk + 1> at step <step>", for the messages of non-finite model results.
std::string stepLocation(int chunk, int step);
// Throws PocketTTSError when the chunk's steps could not hold its speech: the cache bounded them (not the
// frame estimate) and the end of speech and its tail did not fit before the step limit.
void requireChunkSpoken(int position, int remaining, int estimate, int stepLimit, std::optional<int> eosStep,
                        int tail);

// Speaks one chunk whose cache already holds the voice and the text: flow-LM steps until the end of speech
// and its tail (framesAfterEos + 2), the frame estimate of `chunkText` or the cache capacity, yielding each
// step's frame (numbered from `frame`'s indices). `logPrefix` starts the end-of-speech log line. Returns
// false when `stop` ended it early; throws PocketTTSError when the cache ran out before the tail, or a model
// returned a non-finite latent, sample or cache position, and what a model call throws.
bool speakChunk(KVCacheState& kv, std::string_view chunkText, int framesAfterEos, ChunkStepper& stepper,
                AudioFrame frame, StreamContinuation<AudioFrame>& out, std::stop_token stop,
                std::string_view logPrefix);

// The generation loop of one synthesis call on the IO-path models: per chunk a fresh cache prefilled with
// the voice and the text, then flow-LM steps, flow decoding and Mimi decoding, one frame a step, until the
// end of speech plus a tail, the frame estimate or the cache capacity.
struct StreamingGenerator {
    PocketTtsConstantsBundle constants;
    PocketTtsVoiceData voiceData;
    std::vector<TextChunk> chunks;
    std::shared_ptr<platform::neural::Model> condModel;
    std::shared_ptr<platform::neural::Model> condPrefillModel;
    bool useCondPrefill = false;
    std::shared_ptr<platform::neural::Model> stepModel;
    std::shared_ptr<platform::neural::Model> flowModel;
    std::shared_ptr<platform::neural::Model> mimiModel;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    MimiState mimiState;
    platform::neural::MultiArrayPtr bosEmb;
    SeededRNG rng{0};
    int chunkCount = 0;
    float temperature = 0;
    PocketTtsLanguage language{};

    // Runs every chunk, yielding frames as they are made; stops quietly once `stop` is requested. Throws
    // what a model call throws, and PocketTTSError when the cache runs out before the text is spoken or a
    // model returns a non-finite latent, sample or cache position.
    void generate(StreamContinuation<AudioFrame>& out, std::stop_token stop);
};

// Starts the generator on a thread of its own.
AudioFrameStream makeStream(StreamingGenerator generator);

} // namespace corvenna::PocketTtsSynthesizer
