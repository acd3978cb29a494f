#include "engine/asr/vocabulary/string_utils.h"

#include "platform/unicode.h"

namespace corvenna {

std::vector<int> CharacterInterner::intern(std::string_view text) {
    std::vector<int> out;
    platform::unicode::forEachCharacter(text, [&](std::string_view character) {
        const auto [found, inserted] = ids_.try_emplace(platform::unicode::canonicallyDecomposed(character),
                                                        static_cast<int>(ids_.size()));
        out.push_back(found->second);
        return true;
    });
    return out;
}

std::vector<int> CharacterInterner::lookUp(std::string_view text,
                                           std::unordered_map<std::string, int>& local) const {
    std::vector<int> out;
    platform::unicode::forEachCharacter(text, [&](std::string_view character) {
        std::string key = platform::unicode::canonicallyDecomposed(character);
        if (const auto known = ids_.find(key); known != ids_.end()) {
            out.push_back(known->second);
        } else {
            const auto [found, inserted] =
                local.try_emplace(std::move(key), -1 - static_cast<int>(local.size()));
            out.push_back(found->second);
        }
        return true;
    });
    return out;
}

std::size_t StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
    CharacterInterner interner;
    const auto first = interner.intern(a);
    const auto second = interner.intern(b);
    return levenshteinDistance(first, second);
}

} // namespace corvenna
