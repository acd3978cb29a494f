#include "engine/synthesis/frontend/cjk/mandarin_tone_sandhi_pos.h"

#include "engine/synthesis/frontend/cjk/mandarin_tone_sandhi.h"

#include <algorithm>
#include <optional>

namespace corvenna::MandarinToneSandhiPOS {
namespace {

using Syllables = std::vector<MandarinPinyinNormalizer::Syllable>;

struct Span {
    std::size_t lo;
    std::size_t hi;
};

std::vector<Span> clamped(const std::vector<WordRange>& words, std::size_t count) {
    std::vector<Span> spans;
    spans.reserve(words.size());
    const auto limit = static_cast<std::int64_t>(count);
    for (const WordRange& word : words) {
        const std::int64_t lo = std::clamp<std::int64_t>(word.lo, 0, limit);
        const std::int64_t hi = std::clamp<std::int64_t>(word.hi, lo, limit);
        spans.push_back({static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)});
    }
    return spans;
}

void applyBuYiSandhi(Syllables& syllables, const std::vector<Span>& words,
                     const std::vector<std::string>& tags,
                     const std::vector<std::optional<std::size_t>>& wordOf) {
    for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
        auto& p = syllables[j];
        const auto& q = syllables[j + 1];
        if (p.base == "bu" && p.tone == 4 && q.tone == 4) {
            if (j == 0 || syllables[j - 1].base != q.base)
                p.tone = 2;
        } else if (p.base == "yi" && p.tone == 1) {
            const auto word = wordOf[j];
            const bool loneNumeral =
                word && words[*word].hi - words[*word].lo == 1 && *word < tags.size() && tags[*word] == "m";
            if (!loneNumeral)
                p.tone = MandarinToneSandhi::yiTone(q.tone, p.tone);
        }
    }
}

void applyThirdToneSandhi(Syllables& syllables, const std::vector<Span>& words) {
    for (const Span& word : words) {
        for (std::size_t start = word.lo; start < word.hi;) {
            if (syllables[start].tone != 3) {
                ++start;
                continue;
            }
            std::size_t end = start;
            while (end < word.hi && syllables[end].tone == 3)
                ++end;
            for (std::size_t i = start; i + 1 < end; ++i)
                syllables[i].tone = 2;
            start = end;
        }
    }
    for (std::size_t w = 1; w < words.size(); ++w) {
        const Span& earlier = words[w - 1];
        const Span& later = words[w];
        if (earlier.lo == earlier.hi || later.lo == later.hi)
            continue;
        auto& last = syllables[earlier.hi - 1];
        if (last.tone == 3 && syllables[later.lo].tone == 3)
            last.tone = 2;
    }
}

} // namespace

void apply(Syllables& syllables, const std::vector<WordRange>& words, const std::vector<std::string>& tags) {
    if (syllables.size() < 2)
        return;
    const std::vector<Span> spans = clamped(words, syllables.size());
    std::vector<std::optional<std::size_t>> wordOf(syllables.size());
    for (std::size_t w = 0; w < spans.size(); ++w) {
        for (std::size_t i = spans[w].lo; i < spans[w].hi; ++i)
            wordOf[i] = w;
    }
    applyBuYiSandhi(syllables, spans, tags, wordOf);
    applyThirdToneSandhi(syllables, spans);
}

} // namespace corvenna::MandarinToneSandhiPOS
