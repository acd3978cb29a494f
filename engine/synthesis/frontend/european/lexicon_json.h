#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The keys of a lexicon document (one JSON object) that a reader takes; every other key is skipped unread.
struct LexiconSchema {
    std::vector<std::string_view> tables{};   // keys whose value maps each word to an array of phoneme texts
    std::vector<std::string_view> lists{};    // keys whose value is an array of texts
    std::vector<std::string_view> required{}; // keys that must be present
    std::vector<std::string_view> nullable{}; // keys whose null counts as absent
};

// Reads a lexicon document in one streaming pass, without building the JSON tree: entry(key, word, tokens)
// for every entry of a table and item(key, text) for every text of a list, in file order. Throws
// platform::JsonDecodeError: "The data is not valid JSON (…)." or "Invalid value at <place>: expected …"
// naming the first value of another type ("lower.chat", "hAspire[2]", "the top level").
void readLexiconDocument(std::string_view json, const LexiconSchema& schema,
                         const std::function<void(std::string_view key, std::string& word,
                                                  std::vector<std::string>& tokens)>& entry,
                         const std::function<void(std::string_view key, std::string& text)>& item = {});

} // namespace corvenna
