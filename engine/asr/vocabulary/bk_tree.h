#pragma once

#include "engine/asr/vocabulary/custom_vocabulary_term.h"
#include "engine/asr/vocabulary/string_utils.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvenna {

// Custom terms indexed by the edit distance between their lower-cased texts, so that the terms within k
// edits of a word are found without comparing the word with every term. Immutable once built; may be
// searched from several threads at once.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText; // the term's textLowercased
        std::int64_t distance = 0;  // to the lower-cased query
    };

    // Inserts the terms in order; terms with equal lower-cased texts are all kept.
    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // The terms within maxDistance edits of the lower-cased query, in no defined order; nothing for a
    // negative radius.
    std::vector<SearchResult> search(std::string_view query, std::int64_t maxDistance) const;

    bool isEmpty() const { return nodes_.empty(); }
    std::int64_t count() const { return static_cast<std::int64_t>(nodes_.size()); }

private:
    struct Node {
        CustomVocabularyTerm term;
        std::vector<int> characters;          // textLowercased, interned
        std::map<std::int64_t, int> children; // distance -> node index
    };

    CharacterInterner interner_;
    std::vector<Node> nodes_; // nodes_[0] is the root
};

} // namespace corvenna
