#pragma once

#include "engine/synthesis/frontend/cjk/mandarin_pinyin_normalizer.h"

#include <cstdint>
#include <string>
#include <vector>

// Tone sandhi refined by a word segmentation with a part-of-speech tag per word (jieba's tag set; only "m",
// numeral, is read): "bu" between two identical syllables keeps its tone, a lone numeral "yi" keeps tone 1,
// and third-tone runs are settled inside words first, then at each word boundary.
namespace corvenna::MandarinToneSandhiPOS {

// Syllables lo to hi - 1.
struct WordRange {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
};

// Ranges are clamped to the syllable list (a range outside it covers nothing); a word without a tag (more
// words than tags) counts as untagged.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<WordRange>& words,
           const std::vector<std::string>& tags);

} // namespace corvenna::MandarinToneSandhiPOS
