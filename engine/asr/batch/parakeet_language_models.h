#pragma once

#include "engine/asr/batch/token_vocabulary.h"
#include "engine/models/download_types.h"
#include "engine/models/repo.h"
#include "platform/neural/model.h"

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvenna {

// What a per-language Parakeet TDT model set is made of, as a type with static members.
template <class C>
concept ParakeetLanguageModelConfig = requires {
    { C::blankId } -> std::convertible_to<std::int64_t>;
    { C::repo } -> std::convertible_to<Repo>;
    { C::displayName } -> std::convertible_to<std::string_view>;
    { C::loggerCategory } -> std::convertible_to<std::string_view>;
    { C::preprocessorFile } -> std::convertible_to<std::string_view>;
    { C::encoderFile } -> std::convertible_to<std::string_view>; // the 8-bit one when there are two
    { C::decoderFile } -> std::convertible_to<std::string_view>;
    { C::vocabularyFile } -> std::convertible_to<std::string_view>;
    { C::jointFile } -> std::convertible_to<std::optional<std::string_view>>;
    { C::hasEncoderPrecisionVariants } -> std::convertible_to<bool>;
    { C::fp32EncoderFile } -> std::convertible_to<std::optional<std::string_view>>;
};

// The same description as values, for the code shared by every configuration.
struct ParakeetLanguageModelSpec {
    std::int64_t blankId = 0;
    Repo repo = Repo::parakeetJa;
    std::string displayName;
    std::string loggerCategory;
    std::string preprocessorFile;
    std::string encoderFile;
    std::string decoderFile;
    std::string vocabularyFile;
    std::optional<std::string> jointFile;
    bool hasEncoderPrecisionVariants = false;
    std::optional<std::string> fp32EncoderFile;

    template <ParakeetLanguageModelConfig C> static ParakeetLanguageModelSpec of() {
        return {C::blankId,
                C::repo,
                std::string(C::displayName),
                std::string(C::loggerCategory),
                std::string(C::preprocessorFile),
                std::string(C::encoderFile),
                std::string(C::decoderFile),
                std::string(C::vocabularyFile),
                optionalText(C::jointFile),
                C::hasEncoderPrecisionVariants,
                optionalText(C::fp32EncoderFile)};
    }

    // The encoder file for the choice: the 32-bit one (when there is one) only when asked for.
    std::string chosenEncoder(bool useInt8Encoder) const;

private:
    static std::optional<std::string> optionalText(std::optional<std::string_view> text) {
        return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
    }
};

struct LoadedParakeetLanguageModels {
    std::shared_ptr<platform::neural::Model> preprocessor;
    std::shared_ptr<platform::neural::Model> encoder;
    std::shared_ptr<platform::neural::Model> decoder;
    std::shared_ptr<platform::neural::Model> joint; // null when the set has no separate joint model
    platform::neural::ModelConfiguration configuration;
    TokenVocabulary vocabulary;
    std::int64_t blankId = 0;
};

namespace parakeet_language_models {
platform::neural::ModelConfiguration defaultConfiguration();
std::filesystem::path defaultCacheDirectory(const ParakeetLanguageModelSpec& spec);
bool modelsExist(const ParakeetLanguageModelSpec& spec, const std::filesystem::path& folder);
std::filesystem::path download(const ParakeetLanguageModelSpec& spec,
                               const std::optional<std::filesystem::path>& to, bool useInt8Encoder,
                               bool downloadBothEncoders, bool force,
                               const DownloadProgressHandler& progressHandler, std::stop_token stop);
LoadedParakeetLanguageModels load(const ParakeetLanguageModelSpec& spec, const std::filesystem::path& from,
                                  bool useInt8Encoder,
                                  const std::optional<platform::neural::ModelConfiguration>& configuration,
                                  const DownloadProgressHandler& progressHandler, std::stop_token stop);
TokenVocabulary loadVocabulary(const ParakeetLanguageModelSpec& spec, const std::filesystem::path& folder);
} // namespace parakeet_language_models

// A Parakeet TDT model set published one language per repository, described by a configuration type. The set
// holds its models, configuration, vocabulary and blank id; it does not decode by itself. Downloads and loads
// follow the model hub's recovery policy (one purge and one more attempt).
template <ParakeetLanguageModelConfig Config> struct ParakeetLanguageModels : LoadedParakeetLanguageModels {
    static ParakeetLanguageModelSpec spec() { return ParakeetLanguageModelSpec::of<Config>(); }

    static platform::neural::ModelConfiguration defaultConfiguration() {
        return parakeet_language_models::defaultConfiguration();
    }
    static std::filesystem::path defaultCacheDirectory() {
        return parakeet_language_models::defaultCacheDirectory(spec());
    }
    static bool modelsExist(const std::filesystem::path& folder) {
        return parakeet_language_models::modelsExist(spec(), folder);
    }
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool useInt8Encoder = true, bool downloadBothEncoders = false,
                                          bool force = false,
                                          const DownloadProgressHandler& progressHandler = nullptr,
                                          std::stop_token stop = {}) {
        return parakeet_language_models::download(spec(), to, useInt8Encoder, downloadBothEncoders, force,
                                                  progressHandler, std::move(stop));
    }
    static ParakeetLanguageModels
    load(const std::filesystem::path& from, bool useInt8Encoder = true,
         const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt,
         const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {}) {
        return {parakeet_language_models::load(spec(), from, useInt8Encoder, configuration, progressHandler,
                                               std::move(stop))};
    }
    static ParakeetLanguageModels
    downloadAndLoad(const std::optional<std::filesystem::path>& to = std::nullopt, bool useInt8Encoder = true,
                    const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt,
                    const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {}) {
        const auto folder = download(to, useInt8Encoder, false, false, progressHandler, stop);
        return load(folder, useInt8Encoder, configuration, progressHandler, std::move(stop));
    }
};

} // namespace corvenna
