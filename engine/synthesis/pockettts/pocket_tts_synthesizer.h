#pragma once

#include "engine/synthesis/pockettts/pocket_tts_frame_generator.h"
#include "engine/synthesis/pockettts/pocket_tts_language.h"
#include "engine/synthesis/pockettts/pocket_tts_voice_data.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

namespace corvenna {

class PocketTtsModelStore;
class PocketTtsSession;

// The one-shot and session faces of the PocketTTS engine. They take their models from the model store bound
// to the calling thread by withModelStore(); streams and sessions take what they need when they are made
// and keep working after the binding ends.
namespace PocketTtsSynthesizer {

struct SynthesisResult {
    std::vector<std::uint8_t> audio; // a WAV file of the samples at 24 kHz, peak-normalised
    std::vector<float> samples;      // the frames joined, de-essed when asked, not normalised
    int frameCount = 0;
    std::optional<int> eosStep; // always empty here
};

// The store bound to the calling thread, or null.
std::shared_ptr<PocketTtsModelStore> currentModelStore();

// Binds `store` to the calling thread for the life of the binding; the previous binding comes back after.
class ModelStoreBinding {
public:
    explicit ModelStoreBinding(std::shared_ptr<PocketTtsModelStore> store);
    ~ModelStoreBinding();
    ModelStoreBinding(const ModelStoreBinding&) = delete;
    ModelStoreBinding& operator=(const ModelStoreBinding&) = delete;

private:
    std::shared_ptr<PocketTtsModelStore> previous_;
};

template <class Operation>
decltype(auto) withModelStore(std::shared_ptr<PocketTtsModelStore> store, Operation&& operation) {
    const ModelStoreBinding binding(std::move(store));
    return std::forward<Operation>(operation)();
}

// Every operation throws PocketTTSError processingFailed "PocketTtsSynthesizer requires a model store
// context." without a bound store, modelNotFound for a piece the store has not loaded, and what the token
// limit, the voice lookup, the Mimi state and the models throw. An empty seed draws a random one.

// The whole text as frames, generated on a thread of their own; errors during generation end the stream.
// On the stateful placement the frames come from a state session that got the whole text as one utterance.
AudioFrameStream synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                                     float temperature, std::optional<std::uint64_t> seed,
                                     int maxTokensPerChunk, PocketTtsLanguage language);
AudioFrameStream synthesizeStreaming(std::string_view text, std::string_view voice, float temperature,
                                     std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                     PocketTtsLanguage language);

// The frames joined into one signal (de-essed when asked) and as WAV. A stop request ends generation early
// and returns the frames received until then.
SynthesisResult synthesize(std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language, std::stop_token stop = {});
SynthesisResult synthesize(std::string_view text, std::string_view voice, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language, std::stop_token stop = {});

// A running session for the voice: on the IO placements its voice is conditioned once, here; on the
// stateful placement the session does it during its first chunk. 512 tokens per chunk at most.
std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                              std::optional<std::uint64_t> seed, PocketTtsLanguage language);
// A running state session (stateful placement only).
std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                   std::optional<std::uint64_t> seed,
                                                   PocketTtsLanguage language, int maxTokensPerChunk);

} // namespace PocketTtsSynthesizer
} // namespace corvenna
