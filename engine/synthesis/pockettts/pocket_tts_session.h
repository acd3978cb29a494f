#pragma once

#include "engine/foundation/producer_stream.h"
#include "engine/synthesis/pockettts/pocket_tts_frame_generator.h"
#include "engine/synthesis/pockettts/pocket_tts_state_engine.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace corvenna {

// A long-lived streaming synthesiser for one voice. Texts pushed with enqueue() are spoken one utterance at a
// time, in order. An IO session starts each chunk from a copy of the voice's cache on the input/output
// models; a state session runs on the stateful model, restoring the voice's half-precision snapshot (made
// during its first chunk) before every chunk. The Mimi state and the noise generator run on across chunks and
// utterances. Frames come out of nextFrame(); finish()
// speaks what is queued and then ends them, cancel() stops at the next check. Dropping the session cancels
// it and waits for its loop.
class PocketTtsSession {
public:
    struct IOParts {
        PocketTtsSynthesizer::KVCacheState voiceKVSnapshot;
        PocketTtsSynthesizer::MimiState mimiState;
        PocketTtsConstantsBundle constants;
        std::shared_ptr<platform::neural::Model> condModel;
        std::shared_ptr<platform::neural::Model> condPrefillModel;
        bool useCondPrefill = false;
        std::shared_ptr<platform::neural::Model> stepModel;
        std::shared_ptr<platform::neural::Model> flowModel;
        std::shared_ptr<platform::neural::Model> mimiModel;
        std::optional<PocketTtsLayerKeys> condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
        PocketTtsMimiKeys mimiKeys;
        platform::neural::MultiArrayPtr bosEmb;
        float temperature = 0;
        std::uint64_t seed = 0;
        PocketTtsLanguage language{};
        int maxTokensPerChunk = 512;
    };

    struct StateParts {
        PocketTtsStateModels stateModels;
        PocketTtsVoiceData voiceData;
        PocketTtsSynthesizer::MimiState mimiState;
        PocketTtsConstantsBundle constants;
        std::shared_ptr<platform::neural::Model> mimiModel;
        PocketTtsMimiKeys mimiKeys;
        platform::neural::MultiArrayPtr bosEmb;
        float temperature = 0;
        std::uint64_t seed = 0;
        PocketTtsLanguage language{};
        int maxTokensPerChunk = 512;
    };

    // Derive the voice's cache position and the token budget per chunk (throw what
    // effectiveMaxTokensPerChunk throws); do nothing until start().
    explicit PocketTtsSession(IOParts parts);
    explicit PocketTtsSession(StateParts parts);
    ~PocketTtsSession();
    PocketTtsSession(const PocketTtsSession&) = delete;
    PocketTtsSession& operator=(const PocketTtsSession&) = delete;

    // Starts the generation loop; called once, by the factory.
    void start();
    // Queues a text; after finish(), cancel() or the end of the frames it is dropped without notice.
    void enqueue(std::string text);
    void finish();
    // Stops generation at its next check and returns once the loop has ended; the frames end normally.
    void cancel();
    // The next frame; none once the frames ended normally; throws the error that ended them.
    std::optional<PocketTtsSynthesizer::AudioFrame> nextFrame();

    int voiceCachePosition() const { return voiceCachePosition_; }
    int maxTokensPerChunk() const { return maxTokensPerChunk_; }

private:
    void generateLoop(std::stop_token stop);
    void generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, int chunkIndex, int chunkCount,
                       int utteranceIndex, std::stop_token stop);
    void generateChunkStateful(const PocketTtsSynthesizer::TextChunk& chunk, int chunkIndex, int chunkCount,
                               int utteranceIndex, const std::stop_token& stop);
    PocketTtsStateEngine& stateEngine();
    const PocketTtsStateEngine::Fp16Snapshot& stateVoiceFp16Snapshot(PocketTtsStateEngine& engine);

    IOParts parts_;
    std::optional<PocketTtsStateModels> stateModels_;
    std::optional<PocketTtsVoiceData> stateVoiceData_;
    std::unique_ptr<PocketTtsStateEngine> stateEngine_;                    // made during the first chunk
    std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot_; // made during the first chunk
    int voiceCachePosition_ = 0;
    int maxTokensPerChunk_ = 0;
    SeededRNG rng_;
    StreamContinuation<std::string> texts_;
    StreamContinuation<PocketTtsSynthesizer::AudioFrame> frames_;
    std::mutex lifecycle_; // start and stop; never held by the loop
    std::jthread generation_;
};

} // namespace corvenna
