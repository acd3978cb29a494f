#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/foundation/corvenna_error.h"
#include "platform/enum_names.h"
#include "platform/neural/model.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The languages of the byte-level multilingual model; the raw value is the CharsiuG2P code.
enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

inline constexpr std::array<MultilingualG2PLanguage, 9> allMultilingualG2PLanguages{
    MultilingualG2PLanguage::americanEnglish, MultilingualG2PLanguage::britishEnglish,
    MultilingualG2PLanguage::spanish,         MultilingualG2PLanguage::french,
    MultilingualG2PLanguage::hindi,           MultilingualG2PLanguage::italian,
    MultilingualG2PLanguage::japanese,        MultilingualG2PLanguage::brazilianPortuguese,
    MultilingualG2PLanguage::mandarinChinese};

// "eng-us", "fra" …
std::string_view charsiuCode(MultilingualG2PLanguage language);
// "<" + code + ">: ", put before the word.
std::string prefix(MultilingualG2PLanguage language);
// The language of a Kokoro voice by its first two characters ("ff_siwis" → french), exactly as written.
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice);

class MultilingualG2PError : public Error {
public:
    enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    // "Failed to load multilingual G2P CoreML model: <detail>"
    static MultilingualG2PError modelLoadFailed(std::string detail);
    static MultilingualG2PError encoderPredictionFailed(); // "Multilingual G2P encoder prediction failed."
    static MultilingualG2PError decoderPredictionFailed(); // "Multilingual G2P decoder prediction failed."

    Kind kind() const noexcept { return kind_; }

private:
    MultilingualG2PError(Kind kind, const std::string& description);
    Kind kind_;
};

// A byte-level encoder–decoder for words of nine languages, the language chosen by a "<code>: " prefix, run
// greedily on the CPU over "MultilingualG2PEncoder.mlmodelc" and "MultilingualG2PDecoder.mlmodelc". Calls run
// one at a time.
class MultilingualG2PModel {
public:
    // The one instance the engines share; it reads the folder "Models/kokoro" of the synthesis cache at each
    // load.
    static MultilingualG2PModel& shared();

    // An instance over its own folder of files.
    explicit MultilingualG2PModel(std::filesystem::path folder);

    // The phoneme characters of one word (blank ones left out), or none when the decode gives nothing or
    // bytes that are not UTF-8. Loads first; a failed load fails the call, except when the environment holds
    // CI: then it logs a warning and gives none. An input longer than the encoder takes (1,024 ids when it
    // declares no bound) gives none with a warning.
    std::optional<std::vector<std::string>> phonemize(std::string_view word,
                                                      MultilingualG2PLanguage language);

    // Loads both models unless they are loaded. Throws MultilingualG2PError or the model runtime's error.
    void ensureModelsAvailable();

private:
    explicit MultilingualG2PModel(std::function<std::filesystem::path()> folder);
    void loadLocked();
    std::optional<std::vector<std::string>> decode(const std::string& text);

    std::function<std::filesystem::path()> folder_;
    std::mutex mutex_;
    AppLogger logger_;
    std::shared_ptr<platform::neural::Model> encoder_;
    std::shared_ptr<platform::neural::Model> decoder_;
};

// The text normaliser of the NeMo family: not part of this build, so it passes every text through unchanged
// and says it is unavailable.
struct NemoTextNormalizer {
    enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

    static constexpr bool isAvailable = false;
    static std::string normalize(std::string_view text, Language language);
};

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::MultilingualG2PLanguage> {
    using L = corvenna::MultilingualG2PLanguage;
    static constexpr std::array<std::pair<L, std::string_view>, 9> names{{
        {L::americanEnglish, "eng-us"},
        {L::britishEnglish, "eng-uk"},
        {L::spanish, "spa"},
        {L::french, "fra"},
        {L::hindi, "hin"},
        {L::italian, "ita"},
        {L::japanese, "jpn"},
        {L::brazilianPortuguese, "por-bz"},
        {L::mandarinChinese, "cmn"},
    }};
};

template <> struct platform::EnumNames<corvenna::NemoTextNormalizer::Language> {
    using L = corvenna::NemoTextNormalizer::Language;
    static constexpr std::array<std::pair<L, std::string_view>, 7> names{{
        {L::english, "en"},
        {L::mandarin, "zh"},
        {L::japanese, "ja"},
        {L::french, "fr"},
        {L::spanish, "es"},
        {L::german, "de"},
        {L::hindi, "hi"},
    }};
};
