#include "engine/asr/engines/cohere_asr_config.h"

namespace corvenna {
namespace {

struct LanguageFacts {
    CohereAsrConfig::Language language;
    std::string_view englishName;
    int tokenId;
};

using Language = CohereAsrConfig::Language;

constexpr std::array<LanguageFacts, 14> kLanguages{{
    {Language::english, "English", 62},
    {Language::french, "French", 69},
    {Language::german, "German", 76},
    {Language::spanish, "Spanish", 169},
    {Language::italian, "Italian", 97},
    {Language::portuguese, "Portuguese", 149},
    {Language::dutch, "Dutch", 60},
    {Language::polish, "Polish", 148},
    {Language::greek, "Greek", 77},
    {Language::arabic, "Arabic", 28},
    {Language::japanese, "Japanese", 98},
    {Language::chinese, "Chinese", 50},
    {Language::vietnamese, "Vietnamese", 194},
    {Language::korean, "Korean", 110},
}};

const LanguageFacts& factsOf(Language language) {
    for (const auto& facts : kLanguages) {
        if (facts.language == language)
            return facts;
    }
    return kLanguages.front();
}

} // namespace

const std::array<CohereAsrConfig::Language, 14>& CohereAsrConfig::allLanguages() {
    static const std::array<Language, 14> all = [] {
        std::array<Language, 14> languages{};
        for (std::size_t i = 0; i < kLanguages.size(); ++i)
            languages[i] = kLanguages[i].language;
        return languages;
    }();
    return all;
}

std::string_view CohereAsrConfig::englishName(Language language) {
    return factsOf(language).englishName;
}

int CohereAsrConfig::tokenId(Language language) {
    return factsOf(language).tokenId;
}

CohereAsrConfig::Prompt CohereAsrConfig::promptSequence(Language language) {
    const int id = tokenId(language);
    return {SpecialTokens::wordBoundary,
            SpecialTokens::startOfContext,
            SpecialTokens::startToken,
            SpecialTokens::emoUndefined,
            id,
            id,
            SpecialTokens::pnc,
            SpecialTokens::noitn,
            SpecialTokens::notimestamp,
            SpecialTokens::nodiarize};
}

CohereAsrError::CohereAsrError(Kind kind, std::string message)
    : Error(description(kind, message)), kind_(kind), message_(std::move(message)) {}

std::string CohereAsrError::description(Kind kind, const std::string& message) {
    switch (kind) {
    case Kind::modelNotFound:
        return "Model not found: " + message;
    case Kind::encodingFailed:
        return "Encoding failed: " + message;
    case Kind::decodingFailed:
        return "Decoding failed: " + message;
    case Kind::invalidInput:
        return "Invalid input: " + message;
    case Kind::generationFailed:
        return "Generation failed: " + message;
    }
    return message;
}

namespace cohere {
const AppLogger& pipelineLogger() {
    static const AppLogger logger("CoherePipeline");
    return logger;
}
} // namespace cohere

} // namespace corvenna
