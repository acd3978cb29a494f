#pragma once

#include "platform/neural/feature_provider.h"
#include "platform/neural/model_description.h"
#include "platform/neural/multi_array.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// Tiny grapheme-to-phoneme models with hand-set rules, run by the scripted back end, that record what they
// are fed. The English pair copies its input back: the decoder's row i is the encoder's row min(position − 1,
// N − 1), so a word comes out letter by letter and then the end id; id 63 ("!") gains the deviation of the
// causal mask from the expected one, so a wrong mask shows as "!". The multilingual pair copies the bytes
// after the 7-byte
// "<fra>: " prefix, c as k, then the end id.
namespace testing_support::tiny_g2p {

namespace neural = platform::neural;

// How a model departs from the rules, to reach the callers' failure paths.
struct ModelVariant {
    bool neverEnds = false;         // the decoder always gives the id of "a" instead
    bool nanFirstLogit = false;     // score 0 of every row is NaN
    bool allNanLogits = false;      // every score is NaN
    bool tiedLogits = false;        // the top score appears again at a higher index
    bool noLogits = false;          // the decoder gives "scores" instead of "logits"
    bool rank2Logits = false;       // logits of shape [L, V]
    bool shortLogits = false;       // logits of one row fewer than the decoder ids
    bool noHiddenStates = false;    // the encoder gives "hidden" instead of its output
    bool invalidUtf8 = false;       // multilingual: byte 0xC3 comes out as 0xFF
    std::int64_t encoderBound = -1; // the largest sequence the encoder declares, -1 for none
};

constexpr std::int64_t kEnglishWidth = 64;
constexpr std::int64_t kMultilingualWidth = 260;

// a–z → 4–29 with a phoneme each (c → k, x → ks …), "'" → 30 without a phoneme, a two-character key "ch" and
// an id key "x7" that loading must ignore.
inline std::string englishVocabularyJson() {
    static const char* phonemes[26] = {"æ", "b", "k", "d", "ɛ", "f", "ɡ", "h", "ɪ", "ʤ", "k",  "l", "m",
                                       "n", "ɑ", "p", "k", "ɹ", "s", "t", "ʌ", "v", "w", "ks", "j", "z"};
    std::string graphemes;
    std::string ids;
    for (int i = 0; i < 26; ++i) {
        graphemes +=
            "\"" + std::string(1, static_cast<char>('a' + i)) + "\": " + std::to_string(4 + i) + ", ";
        ids += "\"" + std::to_string(4 + i) + "\": \"" + phonemes[i] + "\", ";
    }
    return "{\"grapheme_to_id\": {" + graphemes + "\"'\": 30, \"ch\": 40}, \"id_to_phoneme\": {" + ids +
           "\"63\": \"!\", \"x7\": \"?\"}}";
}

inline neural::FeatureDescription sequence(std::string name, neural::ElementType type, std::int64_t bound,
                                           std::size_t rank = 2, std::int64_t width = 0) {
    neural::Shape shape(rank, 1);
    if (width > 0)
        shape.back() = width;
    auto feature = neural::FeatureDescription::multiArray(std::move(name), shape, type);
    feature.multiArrayConstraint->dimensionRanges.assign(rank, {1, 1});
    feature.multiArrayConstraint->dimensionRanges[1] = {1, bound};
    if (rank == 3) {
        feature.multiArrayConstraint->dimensionRanges[2] =
            width > 0 ? std::make_pair(width, width) : std::make_pair(std::int64_t{1}, bound);
    }
    return feature;
}

inline neural::MultiArrayPtr oneHotRows(const neural::MultiArray& ids, const neural::MultiArray* mask,
                                        std::int64_t width) {
    const std::int64_t n = ids.shape()[1];
    auto out = neural::MultiArray::make({1, n, width}, neural::ElementType::Float32);
    for (std::int64_t i = 0; i < n; ++i) {
        const auto id = static_cast<std::int64_t>(ids.valueAt({0, i}));
        const double on = mask ? mask->valueAt({0, i}) : 1.0;
        if (id >= 0 && id < width)
            out->setValueAt({0, i, id}, on);
    }
    return out;
}

// Applies the variant's departures to rows of scores and gives them under their name and shape.
inline neural::FeatureMap logitsOutput(neural::MultiArrayPtr logits, const ModelVariant& variant) {
    const auto& shape = logits->shape();
    const std::int64_t rows = shape[1];
    const std::int64_t width = shape[2];
    for (std::int64_t i = 0; i < rows; ++i) {
        if (variant.neverEnds) {
            for (std::int64_t v = 0; v < width; ++v)
                logits->setValueAt({0, i, v}, v == 4 ? 1.0 : 0.0);
        }
        if (variant.tiedLogits) {
            std::int64_t top = 0;
            for (std::int64_t v = 1; v < width; ++v) {
                if (logits->valueAt({0, i, v}) > logits->valueAt({0, i, top}))
                    top = v;
            }
            logits->setValueAt({0, i, width - 1}, logits->valueAt({0, i, top}));
        }
        if (variant.nanFirstLogit)
            logits->setValueAt({0, i, 0}, std::numeric_limits<double>::quiet_NaN());
        if (variant.allNanLogits) {
            for (std::int64_t v = 0; v < width; ++v)
                logits->setValueAt({0, i, v}, std::numeric_limits<double>::quiet_NaN());
        }
    }
    if (variant.rank2Logits) {
        auto flat = neural::MultiArray::make({rows, width}, neural::ElementType::Float32);
        neural::copyElements(*logits, *flat);
        logits = flat;
    }
    if (variant.shortLogits) {
        auto cut = neural::MultiArray::make({1, rows - 1, width}, neural::ElementType::Float32);
        neural::copyElements(*logits, *cut);
        logits = cut;
    }
    return {{variant.noLogits ? "scores" : "logits", logits}};
}

inline neural::ScriptedModel englishEncoder(const ModelVariant& variant = {}) {
    neural::ModelDescription description;
    description.inputs = {sequence("input_ids", neural::ElementType::Int32, variant.encoderBound)};
    return neural::ScriptedModel::single(
        description, [variant](const neural::FeatureProvider& in, neural::State*) {
            return neural::FeatureMap{{variant.noHiddenStates ? "hidden" : "encoder_hidden_states",
                                       oneHotRows(*in.multiArray("input_ids"), nullptr, kEnglishWidth)}};
        });
}

inline neural::ScriptedModel englishDecoder(const ModelVariant& variant = {}) {
    neural::ModelDescription description;
    description.inputs = {
        sequence("decoder_input_ids", neural::ElementType::Int32, -1),
        sequence("position_ids", neural::ElementType::Int32, -1),
        sequence("causal_mask", neural::ElementType::Float32, -1, 3),
        sequence("encoder_hidden_states", neural::ElementType::Float32, -1, 3, kEnglishWidth)};
    return neural::ScriptedModel::single(
        description, [variant](const neural::FeatureProvider& in, neural::State*) {
            const auto positions = in.multiArray("position_ids");
            const auto mask = in.multiArray("causal_mask");
            const auto hidden = in.multiArray("encoder_hidden_states");
            const std::int64_t length = positions->shape()[1];
            const std::int64_t n = hidden->shape()[1];
            double deviation = 0;
            for (std::int64_t i = 0; i < length; ++i) {
                double rowSum = 0;
                for (std::int64_t j = 0; j < length; ++j)
                    rowSum += mask->valueAt({0, i, j});
                deviation += std::abs(rowSum + 10000.0 * static_cast<double>(length - 1 - i));
            }
            auto logits = neural::MultiArray::make({1, length, kEnglishWidth}, neural::ElementType::Float32);
            for (std::int64_t i = 0; i < length; ++i) {
                const auto row =
                    std::min<std::int64_t>(static_cast<std::int64_t>(positions->valueAt({0, i})) - 1, n - 1);
                for (std::int64_t v = 0; v < kEnglishWidth; ++v)
                    logits->setValueAt({0, i, v}, hidden->valueAt({0, std::max<std::int64_t>(row, 0), v}));
                logits->setValueAt({0, i, 63}, logits->valueAt({0, i, 63}) + deviation);
            }
            return logitsOutput(logits, variant);
        });
}

inline neural::ScriptedModel multilingualEncoder(const ModelVariant& variant = {}) {
    neural::ModelDescription description;
    description.inputs = {sequence("input_ids", neural::ElementType::Int32, variant.encoderBound),
                          sequence("attention_mask", neural::ElementType::Int32, variant.encoderBound)};
    return neural::ScriptedModel::single(description, [variant](const neural::FeatureProvider& in,
                                                                neural::State*) {
        return neural::FeatureMap{{variant.noHiddenStates ? "hidden" : "last_hidden_state",
                                   oneHotRows(*in.multiArray("input_ids"),
                                              in.multiArray("attention_mask").get(), kMultilingualWidth)}};
    });
}

inline neural::ScriptedModel multilingualDecoder(const ModelVariant& variant = {}) {
    neural::ModelDescription description;
    description.inputs = {
        sequence("decoder_input_ids", neural::ElementType::Int32, -1),
        sequence("encoder_hidden_states", neural::ElementType::Float32, -1, 3, kMultilingualWidth),
        sequence("encoder_attention_mask", neural::ElementType::Int32, -1)};
    return neural::ScriptedModel::single(description, [variant](const neural::FeatureProvider& in,
                                                                neural::State*) {
        const auto hidden = in.multiArray("encoder_hidden_states");
        const std::int64_t length = in.multiArray("decoder_input_ids")->shape()[1];
        const std::int64_t n = hidden->shape()[1];
        constexpr std::int64_t kOffset = 3;
        auto logits = neural::MultiArray::make({1, length, kMultilingualWidth}, neural::ElementType::Float32);
        for (std::int64_t i = 0; i < length; ++i) {
            const std::int64_t row = i + 7; // past "<fra>: "
            std::int64_t id = 1;            // the end, past the input
            if (row < n) {
                for (std::int64_t v = 0; v < kMultilingualWidth; ++v) {
                    if (hidden->valueAt({0, row, v}) > 0.5)
                        id = v;
                }
                if (id == 'c' + kOffset)
                    id = 'k' + kOffset;
                if (variant.invalidUtf8 && id == 0xC3 + kOffset)
                    id = 0xFF + kOffset;
            }
            logits->setValueAt({0, i, id}, 1.0);
        }
        return logitsOutput(logits, variant);
    });
}

// A folder of files for one model pair, kept registered for the life of the object.
class ScriptedG2PFolder {
public:
    // English: the vocabulary and "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc".
    static ScriptedG2PFolder english(const std::filesystem::path& folder, const ModelVariant& variant = {},
                                     const std::string& vocabularyJson = englishVocabularyJson()) {
        ScriptedG2PFolder out(folder);
        writeFile(folder / "g2p_vocab.json", vocabularyJson);
        out.place("G2PEncoder.mlmodelc", englishEncoder(variant), out.encoder_);
        out.place("G2PDecoder.mlmodelc", englishDecoder(variant), out.decoder_);
        return out;
    }
    // Multilingual: "MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc".
    static ScriptedG2PFolder multilingual(const std::filesystem::path& folder,
                                          const ModelVariant& variant = {}) {
        ScriptedG2PFolder out(folder);
        out.place("MultilingualG2PEncoder.mlmodelc", multilingualEncoder(variant), out.encoder_);
        out.place("MultilingualG2PDecoder.mlmodelc", multilingualDecoder(variant), out.decoder_);
        return out;
    }

    const neural::ScriptedModelRegistration& encoder() const { return *encoder_; }
    const neural::ScriptedModelRegistration& decoder() const { return *decoder_; }

private:
    explicit ScriptedG2PFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
    }

    void place(const std::string& file, neural::ScriptedModel model,
               std::optional<neural::ScriptedModelRegistration>& slot) {
        static std::atomic<int> counter{0};
        const std::string name = "tiny-g2p-" + std::to_string(counter++) + "-" + file;
        slot.emplace(neural::registerScriptedModel(name, std::move(model)));
        neural::writeScriptedModelFolder(folder_ / file, name);
    }

    std::filesystem::path folder_;
    std::optional<neural::ScriptedModelRegistration> encoder_;
    std::optional<neural::ScriptedModelRegistration> decoder_;
};

// The same rules as ONNX models run by ONNX Runtime, from testing/onnx_models/g2p.py: copies the pair of a
// variant ("plain", "no_end", "nan_logits", "tied_logits", "no_logits", "rank2_logits", "bounded", and for
// the multilingual pair "invalid_utf8") into folder, with the English vocabulary beside the English pair.
inline void placeOnnxEnglish(const std::filesystem::path& folder, std::string_view variant,
                             const std::string& vocabularyJson = englishVocabularyJson()) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy(onnxTestModel("g2p_english/" + std::string(variant)), folder,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    writeFile(folder / "g2p_vocab.json", vocabularyJson);
}

inline void placeOnnxMultilingual(const std::filesystem::path& folder, std::string_view variant) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy(onnxTestModel("g2p_multilingual/" + std::string(variant)), folder,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
}

} // namespace testing_support::tiny_g2p
