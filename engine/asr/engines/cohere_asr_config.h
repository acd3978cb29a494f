#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/foundation/corvenna_error.h"
#include "platform/enum_names.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvenna {

// The fixed constants of the Cohere recogniser: an encoder over 35-second log-mel windows and a decoder whose
// attention caches live outside the model.
struct CohereAsrConfig {
    CohereAsrConfig() = delete;

    static constexpr int sampleRate = 16000;
    static constexpr float maxAudioSeconds = 35.0f;
    static constexpr int maxSamples = 560000;
    static constexpr float chunkOverlapSeconds = 5.0f;
    static constexpr float chunkHopSeconds = maxAudioSeconds - chunkOverlapSeconds;
    static constexpr int vocabSize = 16384;
    static constexpr int encoderHiddenSize = 1280;
    static constexpr int decoderHiddenSize = 1024;
    static constexpr int numEncoderLayers = 48;
    static constexpr int numDecoderLayers = 8;
    static constexpr int numDecoderHeads = 8;
    static constexpr int headDim = 128;
    static constexpr int maxSeqLen = 108;
    static constexpr int numMelBins = 128;

    // The model's front-end constants.
    struct MelSpec {
        static constexpr int nFFT = 512;
        static constexpr int hopLength = 160;
        static constexpr int nMels = 128;
        static constexpr float fMin = 0.0f;
        static constexpr float fMax = 8000.0f;
        static constexpr float preemphasis = 0.97f;
    };

    // Token ids with a fixed role. Ids below startToken + 1 never reach the text.
    struct SpecialTokens {
        static constexpr int unkToken = 0;
        static constexpr int noSpeechToken = 1;
        static constexpr int padToken = 2;
        static constexpr int eosToken = 3;
        static constexpr int startToken = 4;
        static constexpr int pnc = 5;
        static constexpr int startOfContext = 7;
        static constexpr int noitn = 9;
        static constexpr int notimestamp = 11;
        static constexpr int nodiarize = 13;
        static constexpr int emoUndefined = 16;
        static constexpr int wordBoundary = 13764;
    };

    // The supported languages; raw values are the two-letter codes ("en", ...).
    enum class Language {
        english,
        french,
        german,
        spanish,
        italian,
        portuguese,
        dutch,
        polish,
        greek,
        arabic,
        japanese,
        chinese,
        vietnamese,
        korean,
    };
    static constexpr int promptLength = 10;
    using Prompt = std::array<int, promptLength>;

    static const std::array<Language, 14>& allLanguages();
    static std::string_view englishName(Language language);
    static int tokenId(Language language);
    // wordBoundary, startOfContext, startToken, emoUndefined, the language's id twice, pnc, noitn,
    // notimestamp, nodiarize.
    static Prompt promptSequence(Language language);
};

// The error of the Cohere recogniser; what() is the kind's prefix followed by the message.
class CohereAsrError : public Error {
public:
    enum class Kind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

    static CohereAsrError modelNotFound(std::string message) {
        return {Kind::modelNotFound, std::move(message)};
    }
    static CohereAsrError encodingFailed(std::string message) {
        return {Kind::encodingFailed, std::move(message)};
    }
    static CohereAsrError decodingFailed(std::string message) {
        return {Kind::decodingFailed, std::move(message)};
    }
    static CohereAsrError invalidInput(std::string message) {
        return {Kind::invalidInput, std::move(message)};
    }
    static CohereAsrError generationFailed(std::string message) {
        return {Kind::generationFailed, std::move(message)};
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }

    // "Model not found: ", "Encoding failed: ", "Decoding failed: ", "Invalid input: " or "Generation
    // failed: ", then the message.
    static std::string description(Kind kind, const std::string& message);

private:
    CohereAsrError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
};

namespace cohere {
// The logger of every Cohere operation, category "CoherePipeline", made on first use.
const AppLogger& pipelineLogger();
} // namespace cohere

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::CohereAsrConfig::Language> {
    using Language = corvenna::CohereAsrConfig::Language;
    static constexpr std::array<std::pair<Language, std::string_view>, 14> names{{
        {Language::english, "en"},
        {Language::french, "fr"},
        {Language::german, "de"},
        {Language::spanish, "es"},
        {Language::italian, "it"},
        {Language::portuguese, "pt"},
        {Language::dutch, "nl"},
        {Language::polish, "pl"},
        {Language::greek, "el"},
        {Language::arabic, "ar"},
        {Language::japanese, "ja"},
        {Language::chinese, "zh"},
        {Language::vietnamese, "vi"},
        {Language::korean, "ko"},
    }};
};
