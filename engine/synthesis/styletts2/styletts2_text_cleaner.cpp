#include "engine/synthesis/styletts2/styletts2_text_cleaner.h"

#include "platform/unicode.h"

namespace corvenna {
namespace {

std::vector<std::string> buildSymbols() {
    std::vector<std::string> symbols{std::string(StyleTTS2TextCleaner::padSymbol)};
    for (std::string_view run :
         {StyleTTS2TextCleaner::punctuation, StyleTTS2TextCleaner::letters, StyleTTS2TextCleaner::ipaLetters})
        for (std::string_view character : platform::unicode::characters(run))
            symbols.emplace_back(character);
    return symbols;
}

CanonicalTextMap<std::int32_t> buildDictionary() {
    CanonicalTextMap<std::int32_t> dictionary;
    const std::vector<std::string>& symbols = StyleTTS2TextCleaner::symbols();
    for (std::size_t i = 0; i < symbols.size(); ++i)
        dictionary.insertOrAssign(symbols[i], static_cast<std::int32_t>(i));
    return dictionary;
}

} // namespace

const std::vector<std::string>& StyleTTS2TextCleaner::symbols() {
    static const std::vector<std::string> table = buildSymbols();
    return table;
}

const CanonicalTextMap<std::int32_t>& StyleTTS2TextCleaner::dictionary() {
    static const CanonicalTextMap<std::int32_t> table = buildDictionary();
    return table;
}

std::vector<std::int32_t> StyleTTS2TextCleaner::encode(std::string_view text, bool prependPad) {
    const CanonicalTextMap<std::int32_t>& table = dictionary();
    std::vector<std::int32_t> ids;
    if (prependPad)
        ids.push_back(0);
    platform::unicode::forEachCharacter(text, [&](std::string_view character) {
        if (const std::int32_t* id = table.find(character))
            ids.push_back(*id);
        return true;
    });
    return ids;
}

} // namespace corvenna
