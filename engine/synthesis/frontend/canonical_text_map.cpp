#include "engine/synthesis/frontend/canonical_text_map.h"

#include "platform/ascii.h"
#include "platform/unicode.h"

namespace corvenna {

std::string_view canonicalKey(std::string_view text, std::string& storage) {
    if (platform::ascii::isAscii(text) || platform::unicode::isCanonicallyComposed(text))
        return text;
    storage = platform::unicode::canonicallyComposed(text);
    return storage;
}

std::size_t longestEquivalentSpelling(std::string_view key) {
    // An equivalent text has at most as many scalars as the full decomposition, each of at most four bytes.
    if (platform::ascii::isAscii(key))
        return 4 * key.size();
    return 4 * platform::unicode::scalars(platform::unicode::canonicallyDecomposed(key)).size();
}

} // namespace corvenna
