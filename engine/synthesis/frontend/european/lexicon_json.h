#pragma once

#include "platform/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// Decodes a table of a lexicon file: a JSON object mapping each word to an array of phoneme texts. Calls
// entry(word, tokens) for every entry, in the object's order. Throws platform::JsonDecodeError naming the
// first value of another type ("Invalid value at lower.chat: expected an array.").
template <class Entry>
void decodeLexiconTable(const platform::Json& table, std::string_view path, Entry&& entry) {
    const platform::JsonObjectReader object(table, path); // refuses anything but an object
    for (const auto& [word, tokens] : table.items())
        entry(word, platform::decodeJson<std::vector<std::string>>(tokens, platform::joinPath(path, word)));
}

} // namespace corvenna
