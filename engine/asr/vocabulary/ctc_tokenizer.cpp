#include "engine/asr/vocabulary/ctc_tokenizer.h"

#include "engine/models/ml_model_configuration_utils.h"
#include "platform/error.h"

#include <algorithm>

namespace corvenna {

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const std::filesystem::path& file) {
    return Error(Kind::tokenizerNotFound, "tokenizer.json not found at " + file.string());
}

CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name,
                                                     const std::filesystem::path& folder) {
    return Error(Kind::missingFile, "Missing required file '" + name + "' in " + folder.string());
}

CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(const std::exception_ptr& underlying) {
    return Error(Kind::initializationFailed,
                 "Failed to initialize HuggingFace tokenizer: " +
                     platform::describe(underlying, "unknown error"),
                 underlying);
}

CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return Error(Kind::applicationSupportNotFound, "Application Support directory not found");
}

std::filesystem::path CtcTokenizer::getCtcModelDirectory() {
    try {
        return MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetCtc110m);
    } catch (const std::exception&) {
        throw Error::applicationSupportNotFound();
    }
}

CtcTokenizer CtcTokenizer::load() {
    return load(getCtcModelDirectory());
}

CtcTokenizer CtcTokenizer::load(const std::filesystem::path& folder) {
    const auto file = folder / "tokenizer.json";
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored))
        throw Error::tokenizerNotFound(file);
    try {
        return CtcTokenizer(BpeTokenizer::load(folder));
    } catch (const std::exception&) {
        throw Error::initializationFailed(std::current_exception());
    }
}

CtcTokenizer::CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer)
    : bpeTokenizer_(std::move(bpeTokenizer)) {}

std::vector<std::int64_t> CtcTokenizer::encode(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, false);
}

std::vector<std::int64_t> CtcTokenizer::termTokens(std::string_view text) const {
    auto ids = encode(text);
    const auto boundary = encode("");
    const std::int64_t unknown = bpeTokenizer_->unknownId();
    const bool usable = std::any_of(ids.begin(), ids.end(), [&](std::int64_t id) {
        return id != unknown && std::find(boundary.begin(), boundary.end(), id) == boundary.end();
    });
    if (!usable)
        ids.clear();
    return ids;
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
    std::vector<std::vector<std::int64_t>> variants{encode(text)};
    auto bare = encodeWithoutBoundary(text);
    if (bare != variants.front())
        variants.push_back(std::move(bare));
    return variants;
}

} // namespace corvenna
