#pragma once

#include "app/library/vocabulary.h"

#include <string>
#include <string_view>
#include <vector>

namespace vellorquin::VocabularyCSV {

// Reads two columns, phrase and optional replacement, with an optional "phrase,..." header row, quoted
// fields, a leading byte-order mark and any mix of CR, LF and CR LF line ends. Every entry gets a new id;
// phrases are trimmed, replacements kept as written; rows of empty fields are skipped. Throws AppError for
// the first malformed row, returning nothing then. A quote, comma, CR or LF followed by a combining or
// spacing mark is that character followed by the mark, so a field may begin with a mark.
std::vector<VocabularyEntry> decode(std::string_view text);

// Writes the header line and one line per entry with both fields quoted, every line ended by CR LF.
std::string encode(const Vocabulary& entries);

} // namespace vellorquin::VocabularyCSV
