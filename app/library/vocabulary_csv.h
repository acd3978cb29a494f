#pragma once

#include "app/library/vocabulary.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin::VocabularyCSV {

// Reads two columns, phrase and optional replacement, with an optional "phrase,..." header row, quoted
// fields, a leading byte-order mark and any mix of CR, LF and CR LF line ends. Every entry gets a new id;
// phrases are trimmed, replacements kept as written; rows of empty fields are skipped. Throws AppError for
// the first malformed row, returning nothing then. A quote, comma, CR or LF followed by a combining or
// spacing mark is that character followed by the mark, so a field may begin with a mark. `progress`, when
// given, is told every few thousand rows how far the decoding is.
struct DecodeProgress {
    // First the text is read into rows: the bytes read so far (after a byte-order mark) of the text's.
    std::size_t bytesRead = 0;
    std::size_t bytes = 0;
    // Then the rows become entries: the entries made so far of the rows read.
    std::size_t entriesMade = 0;
    std::size_t rows = 0;
};
std::vector<VocabularyEntry> decode(std::string_view text,
                                    const std::function<void(const DecodeProgress&)>& progress = {});

// Writes the header line and one line per entry with both fields quoted, every line ended by CR LF.
std::string encode(const Vocabulary& entries);

// The text of encode() handed to `write` piece by piece, so that a long vocabulary is written without being
// held whole: each piece is whole lines, of about `pieceBytes` (the last may be shorter), with the number of
// entries written so far. What `write` throws ends the encoding.
void encodeInPieces(const Vocabulary& entries, std::size_t pieceBytes,
                    const std::function<void(std::string_view piece, std::size_t entriesDone)>& write);

} // namespace vellorquin::VocabularyCSV
