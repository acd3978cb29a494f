#include "engine/synthesis/frontend/cjk/mandarin_pinyin_normalizer.h"

#include "engine/synthesis/frontend/canonical_text_map.h"
#include "platform/ascii.h"
#include "platform/unicode.h"

#include <utility>

namespace corvenna::MandarinPinyinNormalizer {
namespace {

struct Mark {
    char letter;
    int tone; // 0: no tone
};

const CanonicalTextMap<Mark>& toneMarks() {
    static const CanonicalTextMap<Mark> table{
        {"\u0101", {'a', 1}}, {"\u00E1", {'a', 2}}, {"\u01CE", {'a', 3}}, {"\u00E0", {'a', 4}},
        {"\u0113", {'e', 1}}, {"\u00E9", {'e', 2}}, {"\u011B", {'e', 3}}, {"\u00E8", {'e', 4}},
        {"\u012B", {'i', 1}}, {"\u00ED", {'i', 2}}, {"\u01D0", {'i', 3}}, {"\u00EC", {'i', 4}},
        {"\u014D", {'o', 1}}, {"\u00F3", {'o', 2}}, {"\u01D2", {'o', 3}}, {"\u00F2", {'o', 4}},
        {"\u016B", {'u', 1}}, {"\u00FA", {'u', 2}}, {"\u01D4", {'u', 3}}, {"\u00F9", {'u', 4}},
        {"\u01D6", {'v', 1}}, {"\u01D8", {'v', 2}}, {"\u01DA", {'v', 3}}, {"\u01DC", {'v', 4}},
        {"\u00FC", {'v', 0}}, {"\u0144", {'n', 2}}, {"\u0148", {'n', 3}}, {"\u01F9", {'n', 4}},
        {"\u1E3F", {'m', 2}},
    };
    return table;
}

} // namespace

Syllable normalize(std::string_view syllable) {
    Syllable result;
    // Plain ASCII has no marks; only characters beyond it need the table.
    if (platform::ascii::isAscii(syllable)) {
        result.base = std::string(syllable);
        return result;
    }
    platform::unicode::forEachCharacter(syllable, [&](std::string_view character) {
        if (const Mark* mark = toneMarks().find(character)) {
            result.base.push_back(mark->letter);
            if (mark->tone != 0)
                result.tone = mark->tone;
        } else {
            result.base.append(character);
        }
        return true;
    });
    return result;
}

std::optional<Syllable> parseDigitForm(std::string_view syllable) {
    if (syllable.empty())
        return std::nullopt;
    const auto characters = platform::unicode::characters(syllable);
    const std::string_view last = characters.back();
    if (last.size() != 1 || last[0] < '1' || last[0] > '5')
        return std::nullopt;
    const std::string rest = platform::unicode::lowercased(syllable.substr(0, syllable.size() - last.size()));
    if (rest.empty())
        return std::nullopt;
    Syllable result;
    result.tone = last[0] - '0';
    bool valid = true;
    platform::unicode::forEachCharacter(rest, [&](std::string_view character) {
        if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
            result.base.push_back(character[0]);
        } else if (platform::unicode::canonicallyEqual(character, "\u00FC")) {
            result.base.push_back('v');
        } else {
            valid = false;
        }
        return valid;
    });
    if (!valid)
        return std::nullopt;
    return result;
}

} // namespace corvenna::MandarinPinyinNormalizer
