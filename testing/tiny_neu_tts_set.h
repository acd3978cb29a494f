#pragma once

// Test support: the small NeuTTS tokenizer and speaker references. Byte symbols have their byte's id, a few
// merges make "hello" and " world", the markers and emotion tokens are added tokens from 300, and the speech
// block starts at 1024. Header-only, for test executables.

#include "engine/foundation/byte_level_bpe.h"
#include "platform/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support::neu_tts {

inline constexpr std::int64_t helloId = 256;
inline constexpr std::int64_t spaceWorldId = 257;
inline constexpr std::int64_t textStartId = 300;
inline constexpr std::int64_t textEndId = 301;
inline constexpr std::int64_t speechStartId = 302;
inline constexpr std::int64_t speechEndId = 303;
inline constexpr std::int64_t angryId = 304; // then disgusted, fearful, happy, sad, surprised
inline constexpr std::int64_t sadId = 308;
inline constexpr std::int64_t speechBaseId = 1024;
// Scores the tiny models give: every id of the tokenizer and the speech block, and some text ids after it.
inline constexpr std::int64_t vocabularySize = speechBaseId + 65536 + 64;

// What the tokenizer file holds; `without` leaves one added token out.
inline platform::Json tokenizerDocument(const std::string& without = {}) {
    using platform::Json;
    const auto& symbols = corvenna::byteLevelSymbolTable();
    const std::string space = symbols[32];
    Json vocab = Json::object();
    for (int byte = 0; byte < 256; ++byte)
        vocab[symbols[static_cast<std::size_t>(byte)]] = byte;
    vocab["hello"] = helloId;
    vocab[space + "world"] = spaceWorldId;
    int next = 260;
    for (const std::string& merged : {std::string("he"), std::string("ll"), std::string("hell"),
                                      std::string("or"), std::string("ld"), space + "w", space + "wor"})
        vocab[merged] = next++;
    const Json merges = Json::array(
        {"h e", "l l", "he ll", "hell o", space + " w", "o r", space + "w or", "l d", space + "wor ld"});
    Json added = Json::array();
    const std::vector<std::pair<std::string, std::int64_t>> tokens = {
        {"<|TEXT_PROMPT_START|>", textStartId},
        {"<|TEXT_PROMPT_END|>", textEndId},
        {"<|SPEECH_GENERATION_START|>", speechStartId},
        {"<|SPEECH_GENERATION_END|>", speechEndId},
        {"<|ANGRY|>", 304},
        {"<|DISGUSTED|>", 305},
        {"<|FEARFUL|>", 306},
        {"<|HAPPY|>", 307},
        {"<|SAD|>", 308},
        {"<|SURPRISED|>", 309},
        {"<|speech_0|>", speechBaseId},
    };
    for (const auto& [content, id] : tokens) {
        if (content != without)
            added.push_back({{"id", id}, {"content", content}, {"special", true}});
    }
    return {{"version", "1.0"},
            {"added_tokens", added},
            {"pre_tokenizer",
             {{"type", "Sequence"},
              {"pretokenizers",
               Json::array({{{"type", "Split"},
                             {"pattern",
                              {{"Regex", "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| "
                                         "?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+"}}},
                             {"behavior", "Isolated"}},
                            {{"type", "ByteLevel"}, {"add_prefix_space", false}}})}}},
            {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
}

inline std::string tokenizerJson(const std::string& without = {}) {
    return tokenizerDocument(without).dump();
}

inline std::string speakerReferenceJson(const std::vector<std::int32_t>& codes, const std::string& text) {
    return platform::Json{{"codes", codes}, {"text", text}}.dump();
}

} // namespace testing_support::neu_tts
