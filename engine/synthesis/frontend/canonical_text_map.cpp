#include "engine/synthesis/frontend/canonical_text_map.h"

#include "platform/unicode.h"

#include <algorithm>

namespace corvenna {
namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string_view canonicalKey(std::string_view text, std::string& storage) {
    if (isAscii(text) || platform::unicode::isCanonicallyComposed(text))
        return text;
    storage = platform::unicode::canonicallyComposed(text);
    return storage;
}

std::size_t longestEquivalentSpelling(std::string_view key) {
    // An equivalent text has at most as many scalars as the full decomposition, each of at most four bytes.
    if (isAscii(key))
        return 4 * key.size();
    return 4 * platform::unicode::scalars(platform::unicode::canonicallyDecomposed(key)).size();
}

} // namespace corvenna
