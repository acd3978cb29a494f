#include "engine/asr/vocabulary/vocabulary_term_sanitizer.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(VocabularyTermSanitizer, CleansControlCharactersAndWarnsInCheckOrder) {
    struct Case {
        std::string_view text;
        std::string_view sanitized;
        std::vector<std::string> warnings;
    };
    const std::string diacritics = "contains diacritics - consider adding ASCII alias";
    const Case cases[] = {
        {"Kubernetes", "Kubernetes", {}},
        {"rock-n'-roll", "rock-n'-roll", {}},
        {"Caf\u00E9 123", "Caf\u00E9 123", {diacritics, "contains numbers", "contains unusual characters"}},
        {"\t\n", "", {"contains control characters"}},
        {"new\tyork", "newyork", {"contains control characters"}},
        {"a\r\nb", "ab", {"contains control characters"}},
        {"zero\u200Bwidth",
         "zero\u200Bwidth",
         {"contains control characters", "contains unusual characters"}},
        {" ", " ", {}},
        {"AT&T", "AT&T", {"contains unusual characters"}},
        {"\u4E2D\u6587", "\u4E2D\u6587", {}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        const auto result = sanitizeVocabularyTerm(c.text);
        EXPECT_EQ(result.sanitized, c.sanitized) << c.text;
        EXPECT_EQ(result.warnings, c.warnings) << c.text;
    }
}

} // namespace
} // namespace corvenna
