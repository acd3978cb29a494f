#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace corvenna {

// A recogniser's word pieces by token id. A piece that begins with "▁" (U+2581) or a space starts a word.
using TokenVocabulary = std::map<std::int64_t, std::string>;

} // namespace corvenna
