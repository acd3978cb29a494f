#pragma once

#include "engine/synthesis/frontend/cjk/japanese_mecab_dictionary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// Splits Japanese text into words along the cheapest path of a lattice of candidates over its UTF-8 bytes:
// the system lexicon's words found by prefix search, and unknown words proposed by character category as
// MeCab does; a path costs its words' costs plus the connection costs between them. White space starts no
// word, and the words on both sides of it connect as if they touched. Calls keep their state to themselves
// and may run in parallel.
class JapaneseTokenizer {
public:
    struct Word {
        std::string surface;       // as it stands in the text
        std::string pron;          // pronunciation; empty for unknown words
        std::string kana;          // reading; empty for unknown words
        std::int64_t charType = 0; // the category number of the first character
        bool isUnknown = false;

        friend bool operator==(const Word&, const Word&) = default;
    };

    explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
        : dictionary_(std::move(dictionary)) {}

    // The words in text order; empty for an empty text, for one whose end no path reaches and for one of 2
    // GiB or more. Bytes that are not UTF-8 read as U+FFFD. Never fails.
    std::vector<Word> tokenize(std::string_view text) const;

    const JapaneseMecabDictionary& dictionary() const { return *dictionary_; }

private:
    std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
};

} // namespace corvenna
