#include "engine/synthesis/frontend/built_in_pattern.h"
#include "engine/synthesis/frontend/european/french_phonology.h"
#include "platform/unicode.h"

#include <algorithm>

namespace corvenna::FrenchPhonology {
namespace {

namespace unicode = platform::unicode;

constexpr std::u32string_view kVowels = U"aeiouyøœɛɔɑəɜ";
constexpr std::u32string_view kConsonants = U"bdfɡklmnpstvzʃʒʁjwɲŋ";
constexpr std::u32string_view kOnsetSeconds = U"ʁlj";
constexpr char32_t kTilde = U'\u0303';

bool in(std::u32string_view set, char32_t scalar) {
    return set.find(scalar) != std::u32string_view::npos;
}

// The patterns of the rewrite, compiled once.
struct Patterns {
    unicode::Regex writtenVoicedB = builtInPattern("b[tsc]");
    unicode::Regex pBeforeVoiceless = builtInPattern("p(?=[tsk])");
    unicode::Regex doubledO = builtInPattern("o(mm|nn|pp|ll|tt|rr|ff|cc)");
    unicode::Regex palatalNotFinal = builtInPattern("ɲ(?!$)");
    unicode::Regex palatalFinalAfterVowel = builtInPattern("(?<=[aeɛ])ɲ$");
    unicode::Regex glideAfterCluster = builtInPattern("(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])");
    unicode::Regex longFinalVowel = builtInPattern("[ôû][^aeiouyéèêàâîôû]*e?s?$");
    unicode::Regex doubledConsonantAfterE = builtInPattern("e(ll|ss|tt|nn|mm|rr)");
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

bool contains(const unicode::Regex& regex, std::string_view text) {
    return regex.firstMatchUtf16(unicode::toUtf16(text)).has_value();
}

// Every match of the pattern in the text replaced by `replacement`.
std::string replaceMatches(const unicode::Regex& regex, const std::string& text,
                           std::string_view replacement) {
    const std::u16string u16 = unicode::toUtf16(text);
    const auto matches = regex.matchGroupsUtf16(u16);
    if (matches.empty())
        return text;
    std::u16string out;
    const std::u16string replacement16 = unicode::toUtf16(replacement);
    std::size_t copied = 0;
    for (const auto& match : matches) {
        const auto [begin, end] = *match.groups[0];
        out.append(u16, copied, begin - copied);
        out += replacement16;
        copied = end;
    }
    out.append(u16, copied);
    return unicode::toUtf8(out);
}

std::vector<std::string> groupOneMatches(const unicode::Regex& regex, std::string_view text) {
    std::vector<std::string> out;
    if (!regex.valid())
        return out;
    const std::u16string u16 = unicode::toUtf16(text);
    for (const auto& match : regex.matchGroupsUtf16(u16)) {
        if (match.groups.size() < 2 || !match.groups[1])
            continue;
        const auto [begin, end] = *match.groups[1];
        out.push_back(unicode::toUtf8(std::u16string_view(u16).substr(begin, end - begin)));
    }
    return out;
}

} // namespace

bool isVowel(char32_t scalar) {
    return in(kVowels, scalar);
}
bool isConsonant(char32_t scalar) {
    return in(kConsonants, scalar);
}
bool isOnsetSecond(char32_t scalar) {
    return in(kOnsetSeconds, scalar);
}

std::int64_t lastVowelIndex(const std::u32string& scalars) {
    for (std::size_t i = scalars.size(); i-- > 0;) {
        if (!isVowel(scalars[i]))
            continue;
        if (scalars[i] != U'ə')
            return static_cast<std::int64_t>(i);
        for (std::size_t j = i; j-- > 0;) {
            if (isVowel(scalars[j]))
                return static_cast<std::int64_t>(j);
        }
        return static_cast<std::int64_t>(i);
    }
    return -1;
}

std::vector<std::string> allMatches(std::string_view regexText, std::string_view text) {
    const unicode::Regex regex{std::string(regexText)};
    return groupOneMatches(regex, text);
}

std::string mapToEspeak(std::string_view phonemes, std::string_view word) {
    std::string p(phonemes);
    // 1. Character repairs.
    p = unicode::replacingAll(p, "g", "ɡ");
    p = unicode::replacingAll(p, "ɥ", "y");
    p = unicode::replacingAll(p, "\u02BC", "");
    p = unicode::replacingAll(p, "\u203F", "");

    // 2. A voiced b before a voiceless consonant.
    if (contains(patterns().writtenVoicedB, word)) {
        const std::u16string u16 = unicode::toUtf16(p);
        if (const auto match = patterns().pBeforeVoiceless.firstMatchUtf16(u16)) {
            std::u16string replaced = u16;
            replaced[match->groups[0]->first] = u'b';
            p = unicode::toUtf8(replaced);
        }
    }

    // 3. A schwa restored in the first syllable.
    {
        std::u32string s = unicode::scalars(p);
        const auto c = unicode::characters(word);
        const auto noneOf = [](std::string_view character, std::string_view letters) {
            return character.size() != 1 || letters.find(character[0]) == std::string_view::npos;
        };
        if (s.size() >= 2 && c.size() >= 3 && c[1] == "e" && noneOf(c[0], "aeiouy") &&
            noneOf(c[2], "aeiouysxz") && (c.size() == 3 || c[2] != c[3]) && isConsonant(s[0]) &&
            isConsonant(s[1]) && !isOnsetSecond(s[1])) {
            s.insert(s.begin() + 1, U'ə');
            p = unicode::fromScalars(s);
        }
    }

    // 4. An open e before a doubled consonant.
    for (const std::string& pair : groupOneMatches(patterns().doubledConsonantAfterE, word)) {
        const std::string consonant = pair == "rr" ? "ʁ" : pair.substr(0, 1);
        const auto at = p.find("e" + consonant);
        if (at != std::string::npos)
            p.replace(at, 1 + consonant.size(), "ɛ" + consonant);
    }

    // 5, 6. Mid vowels.
    std::u32string s = unicode::scalars(p);
    const std::int64_t stressed = lastVowelIndex(s);
    const bool doubleO = contains(patterns().doubledO, word);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool hasFollower = i + 1 < s.size();
        const char32_t follower = hasFollower ? s[i + 1] : 0;
        const auto index = static_cast<std::int64_t>(i);
        if (s[i] == U'œ' && follower != kTilde) {
            if (index < stressed)
                s[i] = U'ø';
            else if (hasFollower && in(U"vptb", follower) && word.find("œ") == std::string_view::npos)
                s[i] = U'ø';
        } else if (s[i] == U'ɔ' && follower != kTilde && index < stressed) {
            const bool closed = hasFollower && isConsonant(follower) && i + 2 < s.size() &&
                                isConsonant(s[i + 2]) && !isOnsetSecond(s[i + 2]);
            if (!closed && !doubleO)
                s[i] = U'o';
        }
    }

    // 7. A schwa between vowel-consonant and consonant-vowel drops.
    if (s.size() >= 5) {
        for (std::size_t j = 2; j + 2 < s.size(); ++j) {
            if (s[j] == U'ə' && isConsonant(s[j - 1]) && isConsonant(s[j + 1]) && isVowel(s[j - 2]) &&
                isVowel(s[j + 2]))
                s.erase(s.begin() + static_cast<std::ptrdiff_t>(j));
        }
    }
    p = unicode::fromScalars(s);

    // 8. Palatal nasal and glide repairs.
    p = replaceMatches(patterns().palatalNotFinal, p, "nj");
    p = replaceMatches(patterns().palatalFinalAfterVowel, p, "nj");
    p = replaceMatches(patterns().glideAfterCluster, p, "i");

    // 9. A long final o or u.
    if (contains(patterns().longFinalVowel, word)) {
        std::u32string scalars = unicode::scalars(p);
        const std::int64_t k = lastVowelIndex(scalars);
        if (k >= 0 &&
            (scalars[static_cast<std::size_t>(k)] == U'o' || scalars[static_cast<std::size_t>(k)] == U'y')) {
            scalars.insert(scalars.begin() + k + 1, U'ː');
            p = unicode::fromScalars(scalars);
        }
    }
    return p;
}

} // namespace corvenna::FrenchPhonology
