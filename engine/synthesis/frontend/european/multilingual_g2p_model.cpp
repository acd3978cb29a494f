#include "engine/synthesis/frontend/european/multilingual_g2p_model.h"

#include "engine/foundation/horizontal_whitespace.h"
#include "engine/foundation/logits_argmax.h"
#include "engine/synthesis/frontend/european/neural_g2p_support.h"
#include "platform/unicode.h"

#include <system_error>

namespace corvenna {
namespace {

namespace neural = platform::neural;
namespace unicode = platform::unicode;

constexpr std::string_view kEncoderFile = "MultilingualG2PEncoder.mlmodelc";
constexpr std::string_view kDecoderFile = "MultilingualG2PDecoder.mlmodelc";
constexpr std::int32_t kPadTokenId = 0;
constexpr std::int32_t kEosTokenId = 1;
constexpr std::int32_t kByteOffset = 3;
constexpr std::int64_t kMaxDecodeSteps = 128;

// The two-letter voice prefixes of each language, in the order of the languages.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kVoicePrefixes{{{"af", "am"},
                                                                                       {"bf", "bm"},
                                                                                       {"ef", "em"},
                                                                                       {"ff", "fm"},
                                                                                       {"hf", "hm"},
                                                                                       {"if", "im"},
                                                                                       {"jf", "jm"},
                                                                                       {"pf", "pm"},
                                                                                       {"zf", "zm"}}};

bool fileExists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

} // namespace

std::string_view charsiuCode(MultilingualG2PLanguage language) {
    return platform::toString(language);
}

std::string prefix(MultilingualG2PLanguage language) {
    return "<" + std::string(charsiuCode(language)) + ">: ";
}

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice) {
    const auto characters = unicode::characters(voice);
    if (characters.size() < 2)
        return std::nullopt;
    const std::string first(voice.substr(0, characters[1].data() + characters[1].size() - voice.data()));
    for (std::size_t i = 0; i < kVoicePrefixes.size(); ++i) {
        if (first == kVoicePrefixes[i].first || first == kVoicePrefixes[i].second)
            return allMultilingualG2PLanguages[i];
    }
    return std::nullopt;
}

MultilingualG2PError::MultilingualG2PError(Kind kind, const std::string& description)
    : Error(description), kind_(kind) {}

MultilingualG2PError MultilingualG2PError::modelLoadFailed(std::string detail) {
    return {Kind::modelLoadFailed, "Failed to load multilingual G2P CoreML model: " + detail};
}

MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
    return {Kind::encoderPredictionFailed, "Multilingual G2P encoder prediction failed."};
}

MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
    return {Kind::decoderPredictionFailed, "Multilingual G2P decoder prediction failed."};
}

MultilingualG2PModel& MultilingualG2PModel::shared() {
    static MultilingualG2PModel instance(
        std::function<std::filesystem::path()>(neural_g2p::sharedModelFolder));
    return instance;
}

MultilingualG2PModel::MultilingualG2PModel(std::filesystem::path folder)
    : MultilingualG2PModel(
          std::function<std::filesystem::path()>([folder = std::move(folder)] { return folder; })) {}

MultilingualG2PModel::MultilingualG2PModel(std::function<std::filesystem::path()> folder)
    : folder_(std::move(folder)), logger_("com.corvenna.tts", "MultilingualG2PModel") {}

void MultilingualG2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

void MultilingualG2PModel::loadLocked() {
    if (encoder_ && decoder_)
        return;
    const std::filesystem::path folder = folder_();
    const auto encoderPath = folder / kEncoderFile;
    const auto decoderPath = folder / kDecoderFile;
    if (!fileExists(encoderPath))
        throw MultilingualG2PError::modelLoadFailed(std::string(kEncoderFile) + " not found at " +
                                                    encoderPath.string());
    if (!fileExists(decoderPath))
        throw MultilingualG2PError::modelLoadFailed(std::string(kDecoderFile) + " not found at " +
                                                    decoderPath.string());
    const neural::ModelConfiguration cpuOnly{.computeUnits = neural::ComputeUnits::cpuOnly};
    encoder_ = neural::Model::load(encoderPath, cpuOnly);
    decoder_.reset();
    decoder_ = neural::Model::load(decoderPath, cpuOnly);
    logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(std::string_view rawWord,
                                                                        MultilingualG2PLanguage language) {
    const std::string word = unicode::withInvalidUtf8Replaced(rawWord);
    std::lock_guard lock(mutex_);
    if (!neural_g2p::loadOrWarnInCi([this] { loadLocked(); }, logger_,
                                    "Multilingual G2P unavailable in CI, returning nil for word: " + word))
        return std::nullopt;
    if (!encoder_ || !decoder_)
        return std::nullopt;
    return decode(prefix(language) + word);
}

std::optional<std::vector<std::string>> MultilingualG2PModel::decode(const std::string& text) {
    std::vector<std::int32_t> inputIds;
    inputIds.reserve(text.size());
    for (char byte : text)
        inputIds.push_back(static_cast<std::int32_t>(static_cast<unsigned char>(byte)) + kByteOffset);
    const std::int64_t bound = neural_g2p::declaredSequenceBound(*encoder_, "input_ids");
    if (static_cast<std::int64_t>(inputIds.size()) > bound) {
        logger_.warning("Multilingual G2P input of " + std::to_string(inputIds.size()) +
                        " bytes exceeds the encoder's bound of " + std::to_string(bound) + "; returning nil");
        return std::nullopt;
    }
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const auto attentionMask = neural_g2p::int32Row(ones);
    const neural::DictionaryFeatureProvider encoderInput(
        {{"input_ids", neural_g2p::int32Row(inputIds)}, {"attention_mask", attentionMask}});
    const neural::MultiArrayPtr hiddenStates =
        neural_g2p::predictedArray(*encoder_, encoderInput, "last_hidden_state");
    if (!hiddenStates)
        throw MultilingualG2PError::encoderPredictionFailed();

    std::vector<std::int32_t> decoderIds{kPadTokenId};
    for (std::int64_t step = 0; step < kMaxDecodeSteps; ++step) {
        const neural::DictionaryFeatureProvider decoderInput(
            {{"decoder_input_ids", neural_g2p::int32Row(decoderIds)},
             {"encoder_hidden_states", hiddenStates},
             {"encoder_attention_mask", attentionMask}});
        const neural::MultiArrayPtr logits = neural_g2p::predictedArray(*decoder_, decoderInput, "logits");
        const auto chosen =
            logits ? LogitsArgmax::stepArgmax(*logits, static_cast<std::int64_t>(decoderIds.size()) - 1)
                   : std::nullopt;
        if (!chosen)
            throw MultilingualG2PError::decoderPredictionFailed();
        if (*chosen == kEosTokenId)
            break;
        decoderIds.push_back(static_cast<std::int32_t>(*chosen));
    }

    std::string bytes;
    for (std::size_t i = 1; i < decoderIds.size(); ++i) {
        const std::int32_t byte = decoderIds[i] - kByteOffset;
        if (byte >= 0 && byte <= 255)
            bytes.push_back(static_cast<char>(byte));
    }
    if (bytes.empty() || !unicode::isValidUtf8(bytes))
        return std::nullopt;
    std::vector<std::string> characters;
    for (std::string_view character : unicode::characters(bytes)) {
        if (!trimmingHorizontalWhitespace(character).empty())
            characters.emplace_back(character);
    }
    return characters;
}

std::string NemoTextNormalizer::normalize(std::string_view text, Language) {
    return std::string(text);
}

} // namespace corvenna
