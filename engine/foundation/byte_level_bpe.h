#pragma once

#include "platform/unicode.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvenna {

// The core that byte-level BPE tokenizers share: text is cut into pieces by a split pattern, each piece's
// UTF-8 bytes become one printable symbol each, adjacent symbols are merged by rank and the merged symbols
// are looked up in the vocabulary. Reading a tokenizer's files and matching its added tokens stay with each
// tokenizer.

// The byte-to-symbol table: bytes 33 to 126, 161 to 172 and 174 to 255 stand for the code point of the same
// value; the other 68 bytes (0 to 32, 127 to 160 and 173), in increasing order, for U+0100, U+0101, ...
// U+0143. Entry b is the one-scalar UTF-8 text of byte b's symbol.
const std::array<std::string, 256>& byteLevelSymbolTable();

// One symbol per UTF-8 byte of the piece.
std::vector<std::string> byteLevelSymbols(std::string_view piece);

// Merge key (left symbol, one space, right symbol) to rank; a lower rank merges first.
using BpeMergeRanks = std::unordered_map<std::string, std::int64_t>;

// Merges the symbols by rank: while an adjacent pair has a rank, the pair with the lowest rank is joined,
// the leftmost one among equal ranks, one pair at a time (a pair that a join makes is ranked with the rest).
// Fewer than two symbols come back unchanged. Runs in O(n log n) lookups for n symbols.
std::vector<std::string> mergeByRank(std::vector<std::string> symbols, const BpeMergeRanks& ranks);

using BpeVocabulary = std::unordered_map<std::string, std::int64_t>;

// Vocabulary, merge ranks and compiled split pattern of one tokenizer. Immutable once made; safe to share
// between threads.
class ByteLevelBpe {
public:
    // Throws corvenna::Error naming the pattern when it does not compile.
    ByteLevelBpe(BpeVocabulary vocabulary, BpeMergeRanks mergeRanks, std::string_view splitPattern);

    // The successive non-overlapping matches of the split pattern (text that no match covers is dropped),
    // each mapped to byte symbols, merged, and looked up; a symbol missing from the vocabulary is skipped.
    // Ill-formed UTF-8 reads as U+FFFD. Never fails.
    std::vector<std::int64_t> encode(std::string_view text) const;
    // The pieces the split pattern cuts the text into.
    std::vector<std::string> pieces(std::string_view text) const;

    const BpeVocabulary& vocabulary() const { return vocabulary_; }
    const BpeMergeRanks& mergeRanks() const { return mergeRanks_; }

private:
    BpeVocabulary vocabulary_;
    BpeMergeRanks mergeRanks_;
    platform::unicode::Regex split_;
};

} // namespace corvenna
