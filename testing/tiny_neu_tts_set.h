#pragma once

// Test support: the small NeuTTS tokenizer and speaker references. Byte symbols have their byte's id, a few
// merges make "hello" and " world", the markers and emotion tokens are added tokens from 300, and the speech
// block starts at 1024. Header-only, for test executables.

#include "engine/foundation/byte_level_bpe.h"
#include "platform/json.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <cstdint>
#include <filesystem>
#include <map>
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

inline constexpr const char* repo = "Harrowmere/neutts-coreml";

// The references of the four speakers: "emily" says "hello" with one code 5; "arthur" ends at code 65530;
// "nora" has 764 codes of 5 (a 768-id prompt with an emotion and no text); "felix" has one code 5 and no
// transcript.
inline std::map<std::string, std::string> speakerReferences() {
    return {{"emily", speakerReferenceJson({5}, "hello")},
            {"arthur", speakerReferenceJson({65530}, "")},
            {"nora", speakerReferenceJson(std::vector<std::int32_t>(764, 5), "")},
            {"felix", speakerReferenceJson({5}, "")}};
}

// A repository folder: the prefill ("fp32" or "fp16" scores), the decode model ("n20", "n100", "never" or
// "coin"), the codec, the tokenizer and the four references.
inline void writeRepository(const std::filesystem::path& folder, const std::string& decode = "n20",
                            const std::string& prefill = "fp32") {
    namespace fs = std::filesystem;
    const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::create_directories(folder / "samples");
    fs::create_directories(folder / "LM-Prefill-T768-M2048-fp16.mlmodelc");
    fs::create_directories(folder / "LM-Decode-M2048-fp16-stateful.mlmodelc");
    fs::create_directories(folder / "NeuCodec-Decoder-fp16.mlmodelc");
    fs::copy(onnxTestModel("neutts/prefill_" + prefill), folder / "LM-Prefill-T768-M2048-fp16.mlmodelc",
             options);
    fs::copy(onnxTestModel("neutts/decode_" + decode), folder / "LM-Decode-M2048-fp16-stateful.mlmodelc",
             options);
    fs::copy(onnxTestModel("neutts/codec"), folder / "NeuCodec-Decoder-fp16.mlmodelc", options);
    writeFile(folder / "tokenizer.json", tokenizerJson());
    for (const auto& [speaker, json] : speakerReferences())
        writeFile(folder / "samples" / (speaker + ".json"), json);
}

} // namespace testing_support::neu_tts
