#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/styletts2/styletts2_mel_extractor.h"
#include "engine/synthesis/styletts2/styletts2_model_store.h"
#include "engine/synthesis/styletts2/styletts2_phonemizer.h"
#include "engine/synthesis/styletts2/styletts2_synthesizer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

namespace corvenna {

// English speech whose voice and prosody come from a short reference recording: mono float samples at
// 24 kHz. Text goes through the phonemizer and the symbol table; the reference file becomes a normalised
// log-mel. Thread-safe: the lock guards the fields, never a download, a load or a prediction, so a synthesis
// keeps the parts it took and a cleanup() meanwhile makes its next model access throw notInitialized.
// Entry points check `stop` before every model call (platform::CancellationError).
class StyleTTS2Manager {
public:
    struct ReferenceMel {
        std::vector<float> mel; // 80 × frames, band-major
        int frames = 0;
    };

    StyleTTS2Manager(std::optional<std::filesystem::path> directory,
                     platform::neural::ComputeUnits computeUnits);

    static std::unique_ptr<StyleTTS2Manager>
    downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                      platform::neural::ComputeUnits computeUnits, std::stop_token stop = {});

    bool isAvailable() const;
    // Downloads and loads the models, the neural G2P model and the English lexicon; nothing on a ready
    // manager. An unusable lexicon is logged and leaves the phonemizer on the neural model alone.
    void initialize(std::stop_token stop = {});
    // Releases everything; downloaded files stay.
    void cleanup();

    // Text: phonemes longer than 255 characters are cut into chunks synthesised with the same reference and
    // seed and joined directly.
    std::vector<float> synthesize(std::string_view text, const std::filesystem::path& referenceAudio,
                                  float alpha, float beta, std::uint64_t noiseSeed,
                                  std::stop_token stop = {});
    // An IPA string, never chunked: more than 256 ids (the pad included) are refused.
    std::vector<float> synthesizeIpa(std::string_view ipa, const std::filesystem::path& referenceAudio,
                                     float alpha, float beta, std::uint64_t noiseSeed,
                                     std::stop_token stop = {});
    // Token ids used as given (no pad is added).
    std::vector<float> synthesizeTokens(std::span<const std::int32_t> tokenIds,
                                        const std::filesystem::path& referenceAudio, float alpha, float beta,
                                        std::uint64_t noiseSeed, std::stop_token stop = {});
    std::vector<float> synthesizeTokens(std::span<const std::int32_t> tokenIds,
                                        std::span<const float> referenceMel, int referenceMelFrames,
                                        float alpha, float beta, std::uint64_t noiseSeed,
                                        std::stop_token stop = {});

    // The reference mel the file entry points compute, for reuse; 0 frames is not refused here.
    ReferenceMel referenceMel(const std::filesystem::path& referenceAudio) const;

private:
    struct Parts {
        std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
        std::shared_ptr<StyleTTS2MelExtractor> melExtractor;
        std::shared_ptr<const StyleTTS2Synthesizer> synthesizer;
    };
    Parts parts() const;
    std::shared_ptr<const StyleTTS2Synthesizer> requireSynthesizer() const;
    std::vector<float> loadReferenceAudio(const std::filesystem::path& referenceAudio) const;
    ReferenceMel computeMel(StyleTTS2MelExtractor& extractor, const std::filesystem::path& referenceAudio,
                            bool refuseEmpty) const;

    AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const platform::neural::ComputeUnits computeUnits_;
    mutable std::mutex mutex_;
    mutable std::mutex melMutex_; // the extractor reuses its buffers: one computation at a time
    std::shared_ptr<StyleTTS2ModelStore> store_;
    Parts parts_;
};

} // namespace corvenna
