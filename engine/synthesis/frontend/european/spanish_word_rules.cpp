#include "engine/synthesis/frontend/european/spanish_g2p.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>

namespace corvenna::SpanishG2P {
namespace {

namespace unicode = platform::unicode;

constexpr std::array<std::string_view, 33> kSpanishLetters{
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q",
    "r", "s", "t", "u", "v", "w", "x", "y", "z", "á", "é", "í", "ó", "ú", "ü", "ñ"};
constexpr std::array<std::string_view, 11> kVowelLetters{"a", "e", "i", "o", "u", "á",
                                                         "é", "í", "ó", "ú", "ü"};
constexpr std::array<std::string_view, 13> kOnsetClusters{"pɾ", "bɾ", "tɾ", "dɾ", "kɾ", "ɡɾ", "fɾ",
                                                          "pl", "bl", "kl", "ɡl", "fl", "tl"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kFallingDiphthongs{
    {{"ai", "I"}, {"au", "W"}, {"ei", "A"}, {"oi", "oɪ"}, {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}}};

template <std::size_t N> bool in(const std::array<std::string_view, N>& set, std::string_view item) {
    return std::find(set.begin(), set.end(), item) != set.end();
}

bool isFrontVowelLetter(std::string_view letter) {
    return letter == "e" || letter == "i" || letter == "é" || letter == "í";
}

bool isLiquid(const Segment& segment) {
    return segment.phone == "l" || segment.phone == "r" || segment.phone == "ɾ";
}

std::string renderedPhone(const Segment& segment) {
    if (segment.kind != SegmentKind::glide)
        return segment.phone;
    return segment.phone == "i" ? "j" : "w";
}

std::string joinedPhones(const std::vector<Segment>& segments, const std::vector<std::size_t>& indices) {
    std::string out;
    for (std::size_t i : indices)
        out += segments[i].phone;
    return out;
}

} // namespace

std::string foldForeign(std::string_view word) {
    std::string out;
    for (std::string_view character : unicode::characters(word)) {
        if (in(kSpanishLetters, character)) {
            out += character;
            continue;
        }
        std::string remainder;
        for (char32_t scalar : unicode::scalars(unicode::canonicallyDecomposed(character))) {
            if (!unicode::isDiacritic(scalar))
                unicode::appendScalar(remainder, scalar);
        }
        const auto letters = unicode::characters(remainder);
        if (!letters.empty() && std::all_of(letters.begin(), letters.end(), [](std::string_view letter) {
                return in(kSpanishLetters, letter);
            }))
            out += remainder;
    }
    return out;
}

std::vector<Segment> segment(const std::vector<std::string_view>& letters) {
    std::vector<Segment> out;
    auto add = [&](std::string phone, SegmentKind kind, bool accented = false) {
        out.push_back({std::move(phone), kind, accented});
    };
    const std::size_t n = letters.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view letter = letters[i];
        const bool hasNext = i + 1 < n;
        const std::string_view next = hasNext ? letters[i + 1] : std::string_view();
        if (letter == "a" || letter == "e" || letter == "o") {
            add(std::string(letter), SegmentKind::vowel);
        } else if (letter == "á" || letter == "é" || letter == "ó") {
            add(letter == "á" ? "a" : letter == "é" ? "e" : "o", SegmentKind::vowel, true);
        } else if (letter == "í" || letter == "ú") {
            add(letter == "í" ? "i" : "u", SegmentKind::vowel, true);
        } else if (letter == "i" || letter == "u") {
            add(std::string(letter), SegmentKind::glide);
        } else if (letter == "ü") {
            add("u", SegmentKind::glide);
        } else if (letter == "y") {
            if (hasNext && in(kVowelLetters, next)) {
                add("ʝ", SegmentKind::consonant);
            } else if (hasNext) {
                add("i", SegmentKind::glide);
            } else if (!out.empty() && out.back().phone == "u") {
                out.back().kind = SegmentKind::vowel;
                add("j", SegmentKind::consonant);
            } else {
                add("i", SegmentKind::glide);
            }
        } else if (letter == "c") {
            if (next == "h") {
                add("ʧ", SegmentKind::consonant);
                ++i;
            } else {
                add(isFrontVowelLetter(next) ? "θ" : "k", SegmentKind::consonant);
            }
        } else if (letter == "q") {
            add("k", SegmentKind::consonant);
            if (next == "u")
                ++i;
        } else if (letter == "g") {
            if (!hasNext && !out.empty() && out.back().phone == "n") {
                out.back().phone = "ŋ";
            } else if (isFrontVowelLetter(next)) {
                add("x", SegmentKind::consonant);
            } else if (next == "u" && i + 2 < n && isFrontVowelLetter(letters[i + 2])) {
                add("ɡ", SegmentKind::consonant);
                ++i;
            } else {
                add("ɡ", SegmentKind::consonant);
            }
        } else if (letter == "j") {
            add("x", SegmentKind::consonant);
        } else if (letter == "h") {
            if (i != 0 && hasNext)
                add("", SegmentKind::consonant);
        } else if (letter == "l") {
            if (next == "l") {
                add("ʎ", SegmentKind::consonant);
                ++i;
            } else {
                add("l", SegmentKind::consonant);
            }
        } else if (letter == "r") {
            if (next == "r") {
                add("r", SegmentKind::consonant);
                ++i;
            } else if (i == 0 || (!out.empty() && (out.back().phone == "n" || out.back().phone == "l" ||
                                                   out.back().phone == "s"))) {
                add("r", SegmentKind::consonant);
            } else {
                add("ɾ", SegmentKind::consonant);
            }
        } else if (letter == "ñ") {
            add("ɲ", SegmentKind::consonant);
        } else if (letter == "v") {
            add("b", SegmentKind::consonant);
        } else if (letter == "z") {
            add("θ", SegmentKind::consonant);
        } else if (letter == "x") {
            add("k", SegmentKind::consonant);
            add("s", SegmentKind::consonant);
        } else {
            add(std::string(letter), SegmentKind::consonant);
        }
    }
    return out;
}

std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& s) {
    const std::size_t n = s.size();
    auto is = [&](std::size_t i, SegmentKind kind) { return i < n && s[i].kind == kind; };
    using K = SegmentKind;
    if (n > 0 && is(0, K::glide) && (n == 1 || is(1, K::consonant)))
        s[0].kind = K::vowel;
    for (std::size_t k = 1; k < n; ++k) {
        if (is(k, K::glide) && is(k - 1, K::consonant) && (k + 1 == n || is(k + 1, K::consonant)))
            s[k].kind = K::vowel;
    }
    if (n >= 3 && is(1, K::glide) && is(2, K::vowel) && isLiquid(s[0]))
        s[1].kind = K::vowel;
    for (std::size_t k = 2; k + 2 <= n; ++k) {
        if (is(k, K::glide) && is(k + 1, K::vowel) && isLiquid(s[k - 1]) &&
            (is(k - 2, K::consonant) || s[k - 1].phone == "r"))
            s[k].kind = K::vowel;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (is(k, K::glide) && is(k - 1, K::glide))
            s[k].kind = K::vowel;
    }

    std::vector<std::vector<std::size_t>> nuclei;
    for (std::size_t i = 0; i < n;) {
        if (is(i, K::consonant)) {
            ++i;
            continue;
        }
        std::vector<std::size_t> current;
        bool hasVowel = false;
        for (; i < n && !is(i, K::consonant); ++i) {
            if (is(i, K::vowel) && hasVowel) {
                nuclei.push_back(std::move(current));
                current.clear();
            }
            hasVowel = hasVowel || is(i, K::vowel);
            current.push_back(i);
        }
        nuclei.push_back(std::move(current));
    }
    if (nuclei.empty())
        return std::nullopt;

    std::vector<Syllable> syllables(nuclei.size());
    for (std::size_t k = 0; k < nuclei.size(); ++k)
        syllables[k].nucleus = nuclei[k];
    for (std::size_t i = 0; i < nuclei.front().front(); ++i)
        syllables.front().onset.push_back(i);
    for (std::size_t k = 0; k + 1 < nuclei.size(); ++k) {
        std::vector<std::size_t> between;
        for (std::size_t i = nuclei[k].back() + 1; i < nuclei[k + 1].front(); ++i)
            between.push_back(i);
        std::size_t onsetCount = between.empty() ? 0 : 1;
        if (between.size() >= 2 &&
            in(kOnsetClusters, s[between[between.size() - 2]].phone + s[between.back()].phone))
            onsetCount = 2;
        const std::size_t split = between.size() - onsetCount;
        syllables[k].coda.assign(between.begin(), between.begin() + static_cast<std::ptrdiff_t>(split));
        syllables[k + 1].onset.assign(between.begin() + static_cast<std::ptrdiff_t>(split), between.end());
    }
    for (std::size_t i = nuclei.back().back() + 1; i < n; ++i)
        syllables.back().coda.push_back(i);
    return syllables;
}

std::size_t stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables) {
    for (std::size_t k = 0; k < syllables.size(); ++k) {
        for (std::size_t i : syllables[k].nucleus) {
            if (segments[i].accented)
                return k;
        }
    }
    if (syllables.size() == 1)
        return 0;
    const std::string_view last = unicode::lastCharacters(word, 1);
    const bool penultimate =
        last.size() == 1 && std::string_view("aeiouns").find(last[0]) != std::string_view::npos;
    return penultimate ? syllables.size() - 2 : syllables.size() - 1;
}

std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments) {
    const auto& indices = syllable.nucleus;
    auto rendered = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t k = from; k < to; ++k)
            out += renderedPhone(segments[indices[k]]);
        return out;
    };
    const std::size_t size = indices.size();
    if (size >= 2 && segments[indices[size - 1]].kind == SegmentKind::glide &&
        segments[indices[size - 2]].kind == SegmentKind::vowel) {
        const std::string key = segments[indices[size - 2]].phone + segments[indices[size - 1]].phone;
        for (const auto& [pair, symbol] : kFallingDiphthongs) {
            if (pair == key)
                return {rendered(0, size - 2), std::string(symbol)};
        }
    }
    std::size_t split = size == 0 ? 0 : size - 1;
    for (std::size_t k = 0; k < size; ++k) {
        if (segments[indices[k]].kind == SegmentKind::vowel) {
            split = k;
            break;
        }
    }
    return {rendered(0, split), rendered(split, size)};
}

std::string phonemizeWord(std::string_view rawWord, Stress stress) {
    const std::string w =
        unicode::lowercased(unicode::canonicallyComposed(unicode::withInvalidUtf8Replaced(rawWord)));
    if (stress == Stress::primary && unicode::characterCount(w) >= 7 && w.ends_with("mente")) {
        return phonemizeWord(std::string_view(w).substr(0, w.size() - 5), Stress::primary) + "mˈente";
    }
    const std::string folded = foldForeign(w);
    const std::vector<std::string_view> letters = unicode::characters(folded);
    std::vector<Segment> segments = segment(letters);
    const auto syllables = syllabify(segments);
    if (!syllables) {
        std::string out;
        for (const Segment& s : segments)
            out += s.phone;
        return out;
    }
    const std::size_t stressed = stressedSyllable(w, segments, *syllables);
    std::string out;
    for (std::size_t k = 0; k < syllables->size(); ++k) {
        const Syllable& syllable = (*syllables)[k];
        auto [glide, vowel] = nucleus(syllable, segments);
        std::string_view mark;
        if (k == stressed)
            mark = stress == Stress::primary ? "ˈ" : stress == Stress::secondary ? "ˌ" : "";
        else if (stress == Stress::primary && k + 1 < stressed && k % 2 == 0)
            mark = "ˌ";
        if (k == stressed && stress == Stress::primary && vowel == "e" && !syllable.coda.empty() &&
            segments[syllable.coda.front()].phone == "n") {
            const bool nextHasOnset = k + 1 < syllables->size() && !(*syllables)[k + 1].onset.empty();
            if (syllable.coda.size() > 1 || nextHasOnset)
                vowel = "ɛ";
        }
        out += joinedPhones(segments, syllable.onset);
        out += glide;
        out += mark;
        out += vowel;
        out += joinedPhones(segments, syllable.coda);
    }
    return out;
}

} // namespace corvenna::SpanishG2P
