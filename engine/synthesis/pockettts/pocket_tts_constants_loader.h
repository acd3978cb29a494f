#pragma once

#include "engine/foundation/corvenna_error.h"
#include "engine/synthesis/pockettts/pocket_tts_voice_data.h"
#include "engine/synthesis/pockettts/sentence_piece_tokenizer.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// A language pack's constants, read from its "constants_bin" folder.
struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;   // 32 values
    std::vector<float> textEmbedTable; // rows of 1,024 values, one per token id
    std::shared_ptr<const SentencePieceTokenizer> tokenizer;
    std::optional<std::vector<float>> bosBeforeVoice; // 1,024 values; absent in older packs
};

// Reads the non-model files of a PocketTTS language pack: the constants bundle and shipped voices (cache
// snapshots in safetensors files). Stateless; never writes.
struct PocketTtsConstantsLoader {
    class LoadError : public Error {
    public:
        enum class Kind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };
        static LoadError fileNotFound(std::string text) {
            return {Kind::fileNotFound, std::move(text), 0, 0};
        }
        static LoadError invalidSize(std::string text, std::int64_t expected, std::int64_t actual) {
            return {Kind::invalidSize, std::move(text), expected, actual};
        }
        static LoadError malformed(std::string text) { return {Kind::malformed, std::move(text), 0, 0}; }
        static LoadError tokenizerLoadFailed(std::string text) {
            return {Kind::tokenizerLoadFailed, std::move(text), 0, 0};
        }
        Kind kind() const { return kind_; }
        const std::string& text() const { return text_; }
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }

    private:
        LoadError(Kind kind, std::string text, std::int64_t expected, std::int64_t actual);
        Kind kind_;
        std::string text_;
        std::int64_t expected_, actual_;
    };

    struct SafetensorsTensor {
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::size_t byteOffset = 0; // from the start of the file
        std::size_t byteCount = 0;
    };

    // Throws LoadError, or platform::SystemError when a file cannot be read.
    static PocketTtsConstantsBundle load(const std::filesystem::path& languageRoot);
    static PocketTtsVoiceData loadVoice(std::string_view name, const std::filesystem::path& languageRoot);
    static std::optional<std::vector<float>>
    loadBosBeforeVoiceIfPresent(const std::filesystem::path& constantsBin);

    // The tensors of a safetensors file, every text beginning with the label. Every tensor lies inside the
    // file.
    static std::map<std::string, SafetensorsTensor> parseSafetensors(std::string_view file,
                                                                     std::string_view label);

    // Unicode letters, numbers and "_" of the name, in order.
    static std::string sanitizedVoiceName(std::string_view name);
};

} // namespace corvenna
