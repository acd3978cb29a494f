#pragma once

#include "engine/asr/vocabulary/bpe_tokenizer.h"

#include <exception>
#include <filesystem>
#include <memory>

namespace corvenna {

// Writes custom terms as CTC token ids with the "tokenizer.json" of a CTC model folder. Immutable; copies
// share the loaded tokenizer.
class CtcTokenizer {
public:
    class Error : public corvenna::Error {
    public:
        enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
        // "tokenizer.json not found at <path>"
        static Error tokenizerNotFound(const std::filesystem::path& file);
        // "Missing required file '<name>' in <folder>"
        static Error missingFile(const std::string& name, const std::filesystem::path& folder);
        // "Failed to initialize HuggingFace tokenizer: <underlying message>"
        static Error initializationFailed(const std::exception_ptr& underlying);
        // "Application Support directory not found"
        static Error applicationSupportNotFound();
        Kind kind() const noexcept { return kind_; }
        const std::exception_ptr& underlying() const noexcept { return underlying_; }

    private:
        Error(Kind kind, const std::string& message, std::exception_ptr underlying = nullptr)
            : corvenna::Error(message), kind_(kind), underlying_(std::move(underlying)) {}
        Kind kind_;
        std::exception_ptr underlying_;
    };

    // From the default folder of the 110M CTC model.
    static CtcTokenizer load();
    // From <folder>/tokenizer.json; every failure of the reader is wrapped as initializationFailed.
    static CtcTokenizer load(const std::filesystem::path& folder);
    // The default CTC model folder (the 110M model's) in the user's data folder.
    static std::filesystem::path getCtcModelDirectory();

    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer);

    std::vector<std::int64_t> encode(std::string_view text) const; // with the word-boundary prefix
    std::vector<std::int64_t> encodeWithoutBoundary(std::string_view text) const;
    // The prefixed encoding of a custom term, or nothing when it holds only word boundaries and unknown
    // pieces: such ids would match any pause or any noise, so the term cannot be spotted.
    std::vector<std::int64_t> termTokens(std::string_view text) const;
    // The prefixed encoding first, then the other one when it differs.
    std::vector<std::vector<std::int64_t>> encodeVariants(std::string_view text) const;

    const BpeTokenizer& bpeTokenizer() const { return *bpeTokenizer_; }

private:
    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

} // namespace corvenna
