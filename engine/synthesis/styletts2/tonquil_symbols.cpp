#include "engine/synthesis/styletts2/tonquil_symbols.h"

#include "engine/synthesis/styletts2/styletts2_text_cleaner.h"
#include "platform/unicode.h"

#include <unordered_map>

namespace corvenna {
namespace {

// The same punctuation, letters and phonetic scalars as the StyleTTS2 table, after the pad "_".
std::u32string buildSymbols() {
    std::u32string symbols = U"_";
    for (std::string_view run :
         {StyleTTS2TextCleaner::punctuation, StyleTTS2TextCleaner::letters, StyleTTS2TextCleaner::ipaLetters})
        symbols += platform::unicode::scalars(run);
    return symbols;
}

const std::unordered_map<char32_t, std::int32_t>& scalarToId() {
    static const std::unordered_map<char32_t, std::int32_t> table = [] {
        std::unordered_map<char32_t, std::int32_t> ids;
        const std::u32string& symbols = TonquilSymbols::symbols();
        for (std::size_t i = 0; i < symbols.size(); ++i)
            ids[symbols[i]] = static_cast<std::int32_t>(i);
        return ids;
    }();
    return table;
}

} // namespace

const std::u32string& TonquilSymbols::symbols() {
    static const std::u32string table = buildSymbols();
    return table;
}

std::vector<std::int32_t> TonquilSymbols::sequence(std::string_view text) {
    const auto& table = scalarToId();
    std::vector<std::int32_t> ids;
    for (char32_t scalar : platform::unicode::scalars(text))
        if (const auto found = table.find(scalar); found != table.end())
            ids.push_back(found->second);
    return ids;
}

std::vector<std::int32_t> TonquilSymbols::intersperse(const std::vector<std::int32_t>& ids) {
    std::vector<std::int32_t> out(2 * ids.size() + 1, 0);
    for (std::size_t i = 0; i < ids.size(); ++i)
        out[2 * i + 1] = ids[i];
    return out;
}

} // namespace corvenna
