#include "engine/synthesis/frontend/cjk/mandarin_tone_sandhi.h"

namespace corvenna::MandarinToneSandhi {

int yiTone(int followingTone, int ownTone) {
    switch (followingTone) {
    case 1:
    case 2:
    case 3:
        return 4;
    case 4:
        return 2;
    default:
        return ownTone;
    }
}

void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    const std::size_t count = syllables.size();
    if (count < 2)
        return;
    // Each syllable changes only as the first of its pair, so every decision sees the following syllable's
    // tone from before this pass.
    for (std::size_t i = 1; i < count; ++i) {
        auto& p = syllables[i - 1];
        const int next = syllables[i].tone;
        if (p.base == "bu" && p.tone == 4 && next == 4)
            p.tone = 2;
        else if (p.base == "yi" && p.tone == 1)
            p.tone = yiTone(next, p.tone);
    }
    for (std::size_t start = 0; start < count;) {
        if (syllables[start].tone != 3) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < count && syllables[end].tone == 3)
            ++end;
        for (std::size_t i = start; i + 1 < end; ++i)
            syllables[i].tone = 2;
        start = end;
    }
}

} // namespace corvenna::MandarinToneSandhi
