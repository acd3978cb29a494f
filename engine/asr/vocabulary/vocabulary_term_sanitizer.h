#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

struct SanitizedVocabularyTerm {
    std::string sanitized;
    std::vector<std::string> warnings; // in the order of the checks
};

// The line breaks of vocabulary files: U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isVocabularyLineBreak(char32_t scalar);

// Cleans one term or alias read from a vocabulary file. Only control characters change the text: when it
// holds any (categories Cc, Cf), line breaks and white space other than the plain space are removed (nothing
// is trimmed). Diacritics, decimal digits and characters other than letters, marks, spaces, tabs, "-" and
// "'" only add warnings.
SanitizedVocabularyTerm sanitizeVocabularyTerm(std::string_view text);

} // namespace corvenna
