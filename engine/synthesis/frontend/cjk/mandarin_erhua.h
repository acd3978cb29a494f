#pragma once

#include "engine/synthesis/frontend/canonical_text_map.h"
#include "engine/synthesis/frontend/cjk/mandarin_pinyin_normalizer.h"

#include <string_view>
#include <vector>

// Erhua: whether a written 儿 (or 兒) after a word r-colours the syllable before it, and the merging of such
// suffix syllables.
namespace corvenna::MandarinErhua {

const CanonicalTextSet& mustErhua(); // 8 words whose 儿 always merges
const CanonicalTextSet& notErhua();  // 44 words whose 儿 is a syllable of its own (女儿, 婴儿 ...)

// Whether the word's final 儿 is an erhua suffix. A word that is 儿 alone is judged with up to two characters
// of `preceding` (the characters before it in the same syllable run) in front of it.
bool isSuffix(const std::vector<std::string_view>& word, const std::vector<std::string_view>& preceding);

// Folds every "er" syllable marked as a suffix into the syllable before it (which gets `erhua`), unless that
// one is empty or "er" itself. One pass over the list.
void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

} // namespace corvenna::MandarinErhua
