#pragma once

#include "engine/asr/batch/token_vocabulary.h"
#include "platform/json.h"

#include <optional>

namespace corvenna {

// A vocabulary file's JSON: an array of strings (element i is token i), or an object of strings whose keys
// are decimal ids (an optional sign and digits, in the 64-bit range; other keys are skipped, and of two keys
// with the same value the later in the object's order wins). Nothing for any other JSON.
std::optional<TokenVocabulary> vocabularyFromJson(const platform::Json& json);

} // namespace corvenna
