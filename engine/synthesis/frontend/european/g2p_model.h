#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/foundation/corvenna_error.h"
#include "engine/synthesis/frontend/canonical_text_map.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvenna {

// The neural English grapheme-to-phoneme model, the last resort for words no lexicon knows: an encoder and a
// decoder run greedily on the CPU over "g2p_vocab.json", "G2PEncoder.mlmodelc" and "G2PDecoder.mlmodelc".
// Calls run one at a time.
class G2PModel {
public:
    class G2PModelError : public Error {
    public:
        enum class Kind {
            vocabLoadFailed,
            modelLoadFailed,
            encoderPredictionFailed,
            decoderPredictionFailed
        };

        // "Failed to load G2P g2p_vocab.json: <detail>"
        static G2PModelError vocabLoadFailed(std::string detail);
        // "Failed to load G2P CoreML model: <detail>"
        static G2PModelError modelLoadFailed(std::string detail);
        static G2PModelError encoderPredictionFailed(); // "G2P encoder prediction failed."
        static G2PModelError decoderPredictionFailed(); // "G2P decoder prediction failed."

        Kind kind() const noexcept { return kind_; }

    private:
        G2PModelError(Kind kind, const std::string& description);
        Kind kind_;
    };

    // The one instance the engines share; it reads the folder "Models/kokoro" of the synthesis cache at each
    // load.
    static G2PModel& shared();

    // An instance over its own folder of files.
    explicit G2PModel(std::filesystem::path folder);

    // The phoneme pieces of one word, or none when the decode gives nothing. Loads first; a failed load fails
    // the call, except when the environment holds CI: then it logs a warning and gives none. A word with more
    // ids than the encoder takes (1,024 when it declares no bound) gives none with a warning.
    std::optional<std::vector<std::string>> phonemize(std::string_view word);

    // Loads the vocabulary and both models unless all are loaded. Throws G2PModelError, or the error of the
    // cache folder, the file, the JSON or the model runtime.
    void loadIfNeeded();

private:
    explicit G2PModel(std::function<std::filesystem::path()> folder);
    void loadLocked();
    bool isLoaded() const;
    std::optional<std::vector<std::string>> decode(const std::string& word);

    std::function<std::filesystem::path()> folder_;
    mutable std::mutex mutex_;
    AppLogger logger_;
    std::optional<CanonicalTextMap<std::int32_t>> graphemeToId_;
    std::optional<std::unordered_map<std::int32_t, std::string>> idToPhoneme_;
    std::int32_t bosTokenId_ = 1;
    std::int32_t eosTokenId_ = 2;
    std::int32_t unkTokenId_ = 3;
    std::shared_ptr<platform::neural::Model> encoder_;
    std::shared_ptr<platform::neural::Model> decoder_;
};

} // namespace corvenna
