#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace testing_support {

// The vocabulary and polyphone catalogue of the tiny g2pW models that testing/onnx_models/g2pw.py writes; the
// scripted stand-ins of testing/scripted_g2pw_model.h use them too.
// Labels of the catalogue: 0 ㄌㄜ˙, 1 ㄌㄧㄠˇ, 2 ㄏㄤˊ, 3 ㄒㄧㄥˊ.
inline const std::unordered_map<std::string, std::int32_t>& tinyG2pwVocabulary() {
    static const std::unordered_map<std::string, std::int32_t> vocabulary{
        {"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"行", 4},
        {"了", 5},    {"银", 6},    {"走", 7},    {"好", 8},
    };
    return vocabulary;
}

inline constexpr const char* kTinyG2pwCatalog = "行\tㄏㄤˊ\n行\tㄒㄧㄥˊ\n了\tㄌㄜ˙\n了\tㄌㄧㄠˇ\n";

// The most tokens the generated models take.
inline constexpr std::int64_t kTinyG2pwMaxLength = 16;

} // namespace testing_support
