#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// A proposed vocabulary entry learned from a hand correction.
struct CorrectionSuggestion {
    std::string phrase;      // the recognised words, joined by single spaces
    std::string replacement; // the words the user wrote instead

    // Identity in lists: the phrase in lower case, a NUL character, then the replacement.
    std::string id() const;

    friend bool operator==(const CorrectionSuggestion&, const CorrectionSuggestion&) = default;
};

namespace CorrectionLearning {

// Aligns the words of the text before and after a hand edit and proposes each changed run of 1 to 6 words
// on both sides as phrase -> replacement, when the phrase stands as a whole word in the recognised text.
// At most 20 suggestions, in text order, without repeats; none when either text has no words or more
// than 500.
std::vector<CorrectionSuggestion> suggestions(std::string_view original, std::string_view edited,
                                              std::string_view recognized);

} // namespace CorrectionLearning
} // namespace vellorquin
