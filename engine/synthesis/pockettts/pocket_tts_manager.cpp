#include "engine/synthesis/pockettts/pocket_tts_manager.h"

#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_session.h"
#include "engine/synthesis/pockettts/pocket_tts_voice_cloner.h"
#include "platform/private_files.h"

namespace corvenna {

namespace S = PocketTtsSynthesizer;

PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<std::filesystem::path> directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   PocketTtsComputeUnits computeUnits,
                                   PocketTtsModelStoreEnvironment environment)
    : modelStore_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement,
                                                        std::move(computeUnits), environment)),
      language_(language), defaultVoice_(std::move(defaultVoice)) {}

void PocketTtsManager::initialize(std::stop_token stop) {
    modelStore_->loadIfNeeded(std::move(stop));
    {
        std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    logger_.notice("PocketTtsManager initialized");
}

bool PocketTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

void PocketTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    isInitialized_ = false;
}

PocketTtsManager::Call PocketTtsManager::prologue(const std::optional<std::string>& voice) const {
    std::lock_guard lock(mutex_);
    if (!isInitialized_)
        throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
    return {modelStore_, voice.value_or(defaultVoice_)};
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(std::string_view text,
                                                       const std::optional<std::string>& voice,
                                                       float temperature, bool deEss, int maxTokensPerChunk,
                                                       std::stop_token stop) {
    return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk, std::move(stop)).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(std::string_view text,
                                                       const PocketTtsVoiceData& voiceData, float temperature,
                                                       bool deEss, int maxTokensPerChunk,
                                                       std::stop_token stop) {
    const auto call = prologue(std::nullopt);
    return S::withModelStore(call.store,
                             [&] {
                                 return S::synthesize(text, voiceData, temperature, std::nullopt, deEss,
                                                      maxTokensPerChunk, language_, std::move(stop));
                             })
        .audio;
}

S::SynthesisResult PocketTtsManager::synthesizeDetailed(std::string_view text,
                                                        const std::optional<std::string>& voice,
                                                        float temperature, bool deEss, int maxTokensPerChunk,
                                                        std::stop_token stop) {
    const auto call = prologue(voice);
    return S::withModelStore(call.store, [&] {
        return S::synthesize(text, call.voice, temperature, std::nullopt, deEss, maxTokensPerChunk, language_,
                             std::move(stop));
    });
}

S::AudioFrameStream PocketTtsManager::synthesizeStreaming(std::string_view text,
                                                          const std::optional<std::string>& voice,
                                                          float temperature, int maxTokensPerChunk) {
    const auto call = prologue(voice);
    return S::withModelStore(call.store, [&] {
        return S::synthesizeStreaming(text, call.voice, temperature, std::nullopt, maxTokensPerChunk,
                                      language_);
    });
}

S::AudioFrameStream PocketTtsManager::synthesizeStreaming(std::string_view text,
                                                          const PocketTtsVoiceData& voiceData,
                                                          float temperature, int maxTokensPerChunk) {
    const auto call = prologue(std::nullopt);
    return S::withModelStore(call.store, [&] {
        return S::synthesizeStreaming(text, voiceData, temperature, std::nullopt, maxTokensPerChunk,
                                      language_);
    });
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const std::optional<std::string>& voice,
                                                                float temperature,
                                                                std::optional<std::uint64_t> seed) {
    const auto call = prologue(voice);
    const auto voiceData = call.store->voiceData(call.voice);
    return S::withModelStore(call.store,
                             [&] { return S::makeSession(voiceData, temperature, seed, language_); });
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData,
                                                                float temperature,
                                                                std::optional<std::uint64_t> seed) {
    const auto call = prologue(std::nullopt);
    return S::withModelStore(call.store,
                             [&] { return S::makeSession(voiceData, temperature, seed, language_); });
}

void PocketTtsManager::synthesizeToFile(std::string_view text, const std::filesystem::path& output,
                                        const std::optional<std::string>& voice, float temperature,
                                        bool deEss, int maxTokensPerChunk, std::stop_token stop) {
    const auto audio = synthesize(text, voice, temperature, deEss, maxTokensPerChunk, std::move(stop));
    platform::private_files::writeAtomically(
        output, std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()),
        platform::private_files::FileAccess::umask);
    logger_.notice("Saved synthesized audio to: " + output.filename().string());
}

bool PocketTtsManager::isVoiceCloningAvailable() const {
    return modelStore_->isMimiEncoderAvailable();
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::filesystem::path& recording,
                                                std::stop_token stop) {
    modelStore_->loadMimiEncoderIfNeeded(std::move(stop));
    return modelStore_->cloneVoice(recording);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples, std::stop_token stop) {
    modelStore_->loadMimiEncoderIfNeeded(std::move(stop));
    return modelStore_->cloneVoice(samples);
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice,
                                       const std::filesystem::path& file) const {
    PocketTtsVoiceCloner::saveVoice(voice, file);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const std::filesystem::path& recording,
                                                      const std::filesystem::path& file,
                                                      std::stop_token stop) {
    auto voice = cloneVoice(recording, std::move(stop));
    PocketTtsVoiceCloner::saveVoice(voice, file);
    return voice;
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const std::filesystem::path& file) const {
    return PocketTtsVoiceCloner::loadVoice(file);
}

} // namespace corvenna
