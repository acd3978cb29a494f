#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/pocket_tts_model_placement.h"
#include "engine/models/pocket_tts_precision.h"
#include "engine/synthesis/pockettts/pocket_tts_compute_units.h"
#include "engine/synthesis/pockettts/pocket_tts_constants.h"
#include "engine/synthesis/pockettts/pocket_tts_language.h"
#include "engine/synthesis/pockettts/pocket_tts_model_store.h"
#include "engine/synthesis/pockettts/pocket_tts_synthesizer.h"
#include "engine/synthesis/pockettts/pocket_tts_voice_data.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

class PocketTtsSession;

// The PocketTTS engine for one language pack: loads the pack once, remembers a default voice, and turns each
// request (speech as WAV bytes, samples, a file, frame streams, streaming sessions, voice cloning) into one
// call of the synthesizer with its own model store bound. Audio is 24 kHz mono. Thread-safe: one mutex guards
// the manager's fields and is never held across a load or a synthesis, so several calls may run at once.
class PocketTtsManager {
public:
    explicit PocketTtsManager(std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice),
                              PocketTtsLanguage language = PocketTtsLanguage::english,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                              PocketTtsComputeUnits computeUnits = PocketTtsComputeUnits::defaults(),
                              PocketTtsModelStoreEnvironment environment = {});

    // Downloads what the pack lacks and loads it; the store's error is thrown unchanged and leaves the
    // manager as it was.
    void initialize(std::stop_token stop = {});
    bool isAvailable() const;
    PocketTtsLanguage language() const { return language_; }
    void setDefaultVoice(std::string voice);
    // Makes the manager unavailable until the next initialize(); the loaded models stay, and streams and
    // sessions already handed out keep working.
    void cleanup();

    // Synthesis, streaming, sessions and files throw PocketTTSError modelNotFound "PocketTTS model not
    // initialized" before initialize() and after cleanup(); without a voice they use the default voice.
    std::vector<std::uint8_t>
    synthesize(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
               float temperature = PocketTtsConstants::temperature, bool deEss = true,
               int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk, std::stop_token stop = {});
    std::vector<std::uint8_t> synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                         float temperature = PocketTtsConstants::temperature,
                                         bool deEss = true,
                                         int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                         std::stop_token stop = {});
    PocketTtsSynthesizer::SynthesisResult
    synthesizeDetailed(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                       float temperature = PocketTtsConstants::temperature, bool deEss = true,
                       int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                       std::stop_token stop = {});
    PocketTtsSynthesizer::AudioFrameStream
    synthesizeStreaming(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                        float temperature = PocketTtsConstants::temperature,
                        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::AudioFrameStream
    synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                        float temperature = PocketTtsConstants::temperature,
                        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    // A running session waiting for text; the only path that takes a seed (none draws a random one).
    std::shared_ptr<PocketTtsSession> makeSession(const std::optional<std::string>& voice = std::nullopt,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    // Replaces the file atomically once the WAV bytes exist: a failed synthesis or write keeps the old file.
    // The caller's file is an ordinary one: its permissions are those the process's umask gives.
    void synthesizeToFile(std::string_view text, const std::filesystem::path& output,
                          const std::optional<std::string>& voice = std::nullopt,
                          float temperature = PocketTtsConstants::temperature, bool deEss = true,
                          int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                          std::stop_token stop = {});

    // Voice cloning works whether or not the manager was initialized: it loads the encoder itself.
    bool isVoiceCloningAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& recording, std::stop_token stop = {});
    PocketTtsVoiceData cloneVoice(std::span<const float> samples, std::stop_token stop = {});
    void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) const;
    // The voice only once its file was written.
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& recording,
                                        const std::filesystem::path& file, std::stop_token stop = {});
    PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file) const;

private:
    struct Call {
        std::shared_ptr<PocketTtsModelStore> store;
        std::string voice;
    };
    // Throws the not-initialized error; the voice resolved against the default.
    Call prologue(const std::optional<std::string>& voice) const;

    const AppLogger logger_{"PocketTtsManager"};
    const std::shared_ptr<PocketTtsModelStore> modelStore_;
    const PocketTtsLanguage language_;
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
};

} // namespace corvenna
