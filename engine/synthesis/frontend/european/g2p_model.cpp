#include "engine/synthesis/frontend/european/g2p_model.h"

#include "engine/foundation/data_file.h"
#include "engine/foundation/decimal_integer.h"
#include "engine/foundation/logits_argmax.h"
#include "engine/synthesis/frontend/european/neural_g2p_support.h"
#include "platform/json.h"
#include "platform/unicode.h"

#include <limits>
#include <system_error>

namespace corvenna {
namespace {

namespace neural = platform::neural;
namespace unicode = platform::unicode;

constexpr std::string_view kVocabularyFile = "g2p_vocab.json";
constexpr std::string_view kEncoderFile = "G2PEncoder.mlmodelc";
constexpr std::string_view kDecoderFile = "G2PDecoder.mlmodelc";
constexpr int kMaxDecodeSteps = 64;
constexpr float kMasked = -10000.0f;

// An integer JSON value that fits the model's 32-bit ids.
std::optional<std::int32_t> id32(const platform::Json& value) {
    if (!value.is_number_integer())
        return std::nullopt;
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return std::nullopt;
        return static_cast<std::int32_t>(id);
    }
    const auto id = value.get<std::int64_t>();
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(id);
}

std::string missing(std::string_view file, const std::filesystem::path& path) {
    return std::string(file) + " not found at " + path.string();
}

bool fileExists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

} // namespace

G2PModel::G2PModelError::G2PModelError(Kind kind, const std::string& description)
    : Error(description), kind_(kind) {}

G2PModel::G2PModelError G2PModel::G2PModelError::vocabLoadFailed(std::string detail) {
    return {Kind::vocabLoadFailed, "Failed to load G2P " + std::string(kVocabularyFile) + ": " + detail};
}

G2PModel::G2PModelError G2PModel::G2PModelError::modelLoadFailed(std::string detail) {
    return {Kind::modelLoadFailed, "Failed to load G2P CoreML model: " + detail};
}

G2PModel::G2PModelError G2PModel::G2PModelError::encoderPredictionFailed() {
    return {Kind::encoderPredictionFailed, "G2P encoder prediction failed."};
}

G2PModel::G2PModelError G2PModel::G2PModelError::decoderPredictionFailed() {
    return {Kind::decoderPredictionFailed, "G2P decoder prediction failed."};
}

G2PModel& G2PModel::shared() {
    static G2PModel instance(std::function<std::filesystem::path()>(neural_g2p::sharedModelFolder));
    return instance;
}

G2PModel::G2PModel(std::filesystem::path folder)
    : G2PModel(std::function<std::filesystem::path()>([folder = std::move(folder)] { return folder; })) {}

G2PModel::G2PModel(std::function<std::filesystem::path()> folder)
    : folder_(std::move(folder)), logger_("com.corvenna.tts", "G2PModel") {}

bool G2PModel::isLoaded() const {
    return graphemeToId_ && encoder_ && decoder_;
}

void G2PModel::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

void G2PModel::loadLocked() {
    if (isLoaded())
        return;
    const std::filesystem::path folder = folder_();
    const auto vocabularyPath = folder / kVocabularyFile;
    if (!fileExists(vocabularyPath))
        throw G2PModelError::vocabLoadFailed(missing(kVocabularyFile, vocabularyPath));
    const platform::Json root = platform::parseJson(readDataFile(vocabularyPath));
    const auto invalid = [] { return G2PModelError::vocabLoadFailed("invalid JSON structure"); };
    if (!root.is_object() || !root.contains("grapheme_to_id") || !root["grapheme_to_id"].is_object() ||
        !root.contains("id_to_phoneme") || !root["id_to_phoneme"].is_object())
        throw invalid();

    CanonicalTextMap<std::int32_t> graphemeToId;
    for (const auto& [grapheme, id] : root["grapheme_to_id"].items()) {
        const auto value = id32(id);
        if (!value)
            throw invalid();
        if (unicode::characterCount(unicode::withInvalidUtf8Replaced(grapheme)) == 1)
            graphemeToId.insert(grapheme, *value);
    }
    std::unordered_map<std::int32_t, std::string> idToPhoneme;
    for (const auto& [key, phoneme] : root["id_to_phoneme"].items()) {
        if (!phoneme.is_string())
            throw invalid();
        const auto id = parseDecimalInteger(key);
        if (!id)
            continue;
        if (*id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max())
            throw invalid();
        idToPhoneme.insert_or_assign(static_cast<std::int32_t>(*id), phoneme.get<std::string>());
    }
    std::int32_t special[3] = {bosTokenId_, eosTokenId_, unkTokenId_};
    const char* specialKeys[3] = {"bos_token_id", "eos_token_id", "unk_token_id"};
    for (int i = 0; i < 3; ++i) {
        if (!root.contains(specialKeys[i]) || !root[specialKeys[i]].is_number_integer())
            continue;
        const auto value = id32(root[specialKeys[i]]);
        if (!value)
            throw invalid();
        special[i] = *value;
    }
    graphemeToId_ = std::move(graphemeToId);
    idToPhoneme_ = std::move(idToPhoneme);
    bosTokenId_ = special[0];
    eosTokenId_ = special[1];
    unkTokenId_ = special[2];
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");

    const auto encoderPath = folder / kEncoderFile;
    const auto decoderPath = folder / kDecoderFile;
    if (!fileExists(encoderPath))
        throw G2PModelError::modelLoadFailed(missing(kEncoderFile, encoderPath));
    if (!fileExists(decoderPath))
        throw G2PModelError::modelLoadFailed(missing(kDecoderFile, decoderPath));
    const neural::ModelConfiguration cpuOnly{.computeUnits = neural::ComputeUnits::cpuOnly};
    encoder_ = neural::Model::load(encoderPath, cpuOnly);
    decoder_ = neural::Model::load(decoderPath, cpuOnly);
    logger_.info("Loaded G2P CoreML models");
}

std::optional<std::vector<std::string>> G2PModel::phonemize(std::string_view rawWord) {
    const std::string word = unicode::withInvalidUtf8Replaced(rawWord);
    std::lock_guard lock(mutex_);
    if (!neural_g2p::loadOrWarnInCi([this] { loadLocked(); }, logger_,
                                    "G2P unavailable in CI, returning nil for word: " + word))
        return std::nullopt;
    if (!isLoaded() || !idToPhoneme_)
        return std::nullopt;
    return decode(word);
}

std::optional<std::vector<std::string>> G2PModel::decode(const std::string& word) {
    std::vector<std::int32_t> inputIds{bosTokenId_};
    for (std::string_view character : unicode::characters(word)) {
        const auto* id = graphemeToId_->find(character);
        inputIds.push_back(id ? *id : unkTokenId_);
    }
    inputIds.push_back(eosTokenId_);
    const std::int64_t bound = neural_g2p::declaredSequenceBound(*encoder_, "input_ids");
    if (static_cast<std::int64_t>(inputIds.size()) > bound) {
        logger_.warning("G2P input of " + std::to_string(inputIds.size()) +
                        " ids exceeds the encoder's bound of " + std::to_string(bound) +
                        "; returning nil for a word of " + std::to_string(unicode::characterCount(word)) +
                        " characters");
        return std::nullopt;
    }

    const neural::DictionaryFeatureProvider encoderInput({{"input_ids", neural_g2p::int32Row(inputIds)}});
    const neural::MultiArrayPtr hiddenStates =
        neural_g2p::predictedArray(*encoder_, encoderInput, "encoder_hidden_states");
    if (!hiddenStates)
        throw G2PModelError::encoderPredictionFailed();

    std::vector<std::int32_t> decoded{bosTokenId_};
    for (int step = 0; step < kMaxDecodeSteps; ++step) {
        const auto length = static_cast<std::int64_t>(decoded.size());
        std::vector<std::int32_t> positions(decoded.size());
        for (std::size_t i = 0; i < positions.size(); ++i)
            positions[i] = static_cast<std::int32_t>(i + 2);
        auto mask = neural::MultiArray::make({1, length, length}, neural::ElementType::Float32);
        float* cells = mask->data<float>();
        for (std::int64_t i = 0; i < length; ++i) {
            for (std::int64_t j = 0; j < length; ++j)
                cells[i * length + j] = i < j ? kMasked : 0.0f;
        }
        const neural::DictionaryFeatureProvider decoderInput(
            {{"decoder_input_ids", neural_g2p::int32Row(decoded)},
             {"position_ids", neural_g2p::int32Row(positions)},
             {"causal_mask", mask},
             {"encoder_hidden_states", hiddenStates}});
        const neural::MultiArrayPtr logits = neural_g2p::predictedArray(*decoder_, decoderInput, "logits");
        const auto chosen = logits ? LogitsArgmax::stepArgmax(*logits, length - 1) : std::nullopt;
        if (!chosen)
            throw G2PModelError::decoderPredictionFailed();
        if (*chosen == eosTokenId_)
            break;
        decoded.push_back(static_cast<std::int32_t>(*chosen));
    }

    std::vector<std::string> phonemes;
    for (std::int32_t id : decoded) {
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_)
            continue;
        if (const auto found = idToPhoneme_->find(id); found != idToPhoneme_->end())
            phonemes.push_back(found->second);
    }
    if (phonemes.empty())
        return std::nullopt;
    return phonemes;
}

} // namespace corvenna
