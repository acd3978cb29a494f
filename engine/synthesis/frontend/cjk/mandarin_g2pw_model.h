#pragma once

#include "engine/foundation/corvenna_error.h"
#include "engine/synthesis/frontend/cjk/mandarin_bert_tokenizer.h"
#include "engine/synthesis/frontend/cjk/mandarin_polyphone_catalog.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::neural {
class Model;
}

namespace corvenna {

// The g2pW polyphone model: for a marked character of a sentence it scores every reading of the catalogue,
// and the best-scoring reading among the character's own is taken. The model ("g2pw.mlmodelc") takes int32
// "input_ids", "attention_mask" and "token_type_ids" of shape [1, maxLength] and "target_position" of shape
// [1], and gives "logits" (any numeric type, read flat). Calls run one at a time.
class MandarinG2pwModel {
public:
    class InferenceError : public Error {
    public:
        // "g2pW model output '<name>' is missing".
        static InferenceError missingOutput(const std::string& name);
        // "g2pW shape mismatch: <detail>".
        static InferenceError shapeMismatch(const std::string& detail);

    private:
        using Error::Error;
    };

    MandarinG2pwModel(std::shared_ptr<const platform::neural::Model> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog, std::int64_t maxLength);

    // The reading (a catalogue label with its tone mark) of each decidable target position of the sentence:
    // positions inside it, within the first maxLength - 2 characters and listed in the catalogue. One
    // prediction per such target; any failure ends the whole call with that error.
    std::map<std::int64_t, std::string> disambiguate(const std::vector<std::string_view>& characters,
                                                     const std::vector<std::int64_t>& targets);

private:
    std::vector<float> runOne(const MandarinBertTokenizer::Encoded& encoded,
                              std::int32_t targetPosition) const;

    std::mutex mutex_;
    std::shared_ptr<const platform::neural::Model> model_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    std::int64_t maxLength_;
};

} // namespace corvenna
