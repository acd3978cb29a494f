#include "engine/synthesis/frontend/cjk/mandarin_g2pw_model.h"

#include "platform/neural/model.h"

#include <limits>

namespace corvenna {
namespace {

namespace neural = platform::neural;

neural::MultiArrayPtr makeInt32Array(const std::vector<std::int32_t>& values, const neural::Shape& shape) {
    auto array = neural::MultiArray::make(shape, neural::ElementType::Int32);
    const std::int64_t product = neural::elementCount(shape);
    if (product != static_cast<std::int64_t>(values.size()))
        throw MandarinG2pwModel::InferenceError::shapeMismatch(
            "expected " + std::to_string(product) + " elements for shape " + neural::describeShape(shape) +
            ", got " + std::to_string(values.size()));
    std::copy(values.begin(), values.end(), array->data<std::int32_t>());
    return array;
}

} // namespace

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(const std::string& name) {
    return InferenceError("g2pW model output '" + name + "' is missing");
}

MandarinG2pwModel::InferenceError
MandarinG2pwModel::InferenceError::shapeMismatch(const std::string& detail) {
    return InferenceError("g2pW shape mismatch: " + detail);
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<const platform::neural::Model> model,
                                     MandarinBertTokenizer tokenizer, MandarinPolyphoneCatalog catalog,
                                     std::int64_t maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)),
      maxLength_(maxLength) {}

std::vector<float> MandarinG2pwModel::runOne(const MandarinBertTokenizer::Encoded& encoded,
                                             std::int32_t targetPosition) const {
    const auto row = [](const std::vector<std::int32_t>& ids) {
        return neural::Shape{1, static_cast<std::int64_t>(ids.size())};
    };
    neural::FeatureMap inputs;
    inputs.emplace("input_ids", makeInt32Array(encoded.inputIds, row(encoded.inputIds)));
    inputs.emplace("attention_mask", makeInt32Array(encoded.attentionMask, row(encoded.attentionMask)));
    inputs.emplace("token_type_ids", makeInt32Array(encoded.tokenTypeIds, row(encoded.tokenTypeIds)));
    inputs.emplace("target_position", makeInt32Array({targetPosition}, neural::Shape{1}));
    const neural::DictionaryFeatureProvider outputs =
        model_->prediction(neural::DictionaryFeatureProvider(inputs));
    const neural::MultiArrayPtr logits = outputs.multiArray("logits");
    if (!logits)
        throw InferenceError::missingOutput("logits");
    return neural::floatValues(*logits);
}

std::map<std::int64_t, std::string>
MandarinG2pwModel::disambiguate(const std::vector<std::string_view>& characters,
                                const std::vector<std::int64_t>& targets) {
    std::lock_guard lock(mutex_);
    std::map<std::int64_t, std::string> result;
    if (targets.empty())
        return result;
    const auto encoded = tokenizer_.encode(characters, maxLength_);
    for (const std::int64_t t : targets) {
        if (t < 0 || t >= static_cast<std::int64_t>(characters.size()) ||
            t >= static_cast<std::int64_t>(encoded.tokenPositionForChar.size()))
            continue;
        const std::vector<std::int64_t>* candidates =
            catalog_.candidates(characters[static_cast<std::size_t>(t)]);
        if (candidates == nullptr || candidates->empty())
            continue;
        const std::vector<float> scores = runOne(
            encoded, static_cast<std::int32_t>(encoded.tokenPositionForChar[static_cast<std::size_t>(t)]));
        // The highest raw score among the character's own readings; ties go to the one listed first, and a
        // score that is not a number never wins.
        std::int64_t choice = candidates->front();
        float best = -std::numeric_limits<float>::infinity();
        for (const std::int64_t c : *candidates) {
            if (c >= 0 && c < static_cast<std::int64_t>(scores.size()) &&
                scores[static_cast<std::size_t>(c)] > best) {
                choice = c;
                best = scores[static_cast<std::size_t>(c)];
            }
        }
        if (auto label = catalog_.bopomofo(choice))
            result[t] = std::move(*label);
    }
    return result;
}

} // namespace corvenna
