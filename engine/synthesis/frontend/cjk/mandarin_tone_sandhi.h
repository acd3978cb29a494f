#pragma once

#include "engine/synthesis/frontend/cjk/mandarin_pinyin_normalizer.h"

#include <vector>

// Tone changes in context, on the syllables alone: "bu" before a fourth tone, "yi" before another tone, and
// runs of third tones. Only `tone` changes.
namespace corvenna::MandarinToneSandhi {

void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

// The tone "yi" (tone 1) takes before a syllable of the given tone: 4 before 1, 2 and 3; 2 before 4; none
// (unchanged) otherwise. Shared with the variant that knows words and parts of speech.
int yiTone(int followingTone, int ownTone);

} // namespace corvenna::MandarinToneSandhi
