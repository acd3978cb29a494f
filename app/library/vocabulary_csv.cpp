#include "app/library/vocabulary_csv.h"

#include "app/library/app_error.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cstddef>

namespace vellorquin::VocabularyCSV {
namespace {

namespace unicode = platform::unicode;

using Row = std::vector<std::string>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeaderLine = "phrase,replacement";
constexpr std::string_view kLineEnd = "\r\n";

bool isLineEnd(std::string_view character) {
    return character == "\n" || character == "\r" || character == "\r\n";
}

bool isSyntax(char c) {
    return c == '"' || c == ',' || c == '\r' || c == '\n';
}

// Calls `visit` with each character of the text: user-perceived characters, except that a quote, comma, CR
// or LF always stands alone (a combining or spacing mark, or a joiner, after one joins it into one character,
// which would otherwise hide the quote that opens a field beginning with that mark); CR LF stays one
// character, one line end. Two ASCII characters in a row other than CR LF never join, so such stretches (most
// of a CSV file) are walked byte by byte; only the stretches around other characters go through the break
// iterator.
template <class Visit> void forEachCsvCharacter(std::string_view text, Visit&& visit) {
    const auto ascii = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]) < 0x80; };
    const auto lineEndAt = [&text](std::size_t at) {
        return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
    };
    std::size_t at = 0;
    while (at < text.size()) {
        if (ascii(at) && (at + 1 == text.size() || ascii(at + 1))) {
            const std::size_t length = lineEndAt(at) ? 2 : 1;
            visit(text.substr(at, length));
            at += length;
            continue;
        }
        // From the ASCII character before other characters (which may join it) to the next place between two
        // ASCII characters that are not CR LF, where a character always ends.
        std::size_t end = at + 1;
        while (end < text.size() && !(ascii(end - 1) && ascii(end) && !lineEndAt(end - 1)))
            ++end;
        for (std::string_view character : unicode::characters(text.substr(at, end - at))) {
            while (character.size() > 1 && isSyntax(character.front()) && character != "\r\n") {
                visit(character.substr(0, 1));
                character.remove_prefix(1);
            }
            visit(character);
        }
        at = end;
    }
}

// Between two reports of how far the decoding is.
constexpr std::size_t kRowsReported = 4096;

// Splits the text into rows of fields; rows whose fields are all empty are dropped.
std::vector<Row> readRows(std::string_view text, const std::function<void(const DecodeProgress&)>& progress) {
    // Read as characters: CR LF is one character, so it ends one row.
    std::vector<Row> rows;
    Row row;
    std::string field;
    bool quoted = false;      // inside an open quoted section
    bool quoteSeen = false;   // inside it, a quote that doubles with the next character or closes it
    bool fieldClosed = false; // the current field's quoted section has been closed

    const auto endField = [&] {
        row.push_back(std::move(field));
        field.clear();
        fieldClosed = false;
    };
    const auto endRow = [&] {
        endField();
        if (std::any_of(row.begin(), row.end(), [](const std::string& f) { return !f.empty(); })) {
            rows.push_back(std::move(row));
        }
        row.clear();
    };
    std::size_t lines = 0;

    forEachCsvCharacter(text, [&](std::string_view character) {
        if (quoteSeen) {
            quoteSeen = false;
            if (character == "\"") {
                field += '"';
                return;
            }
            quoted = false;
            fieldClosed = true;
        }
        if (quoted) {
            if (character != "\"")
                field += character;
            else
                quoteSeen = true;
        } else if (character == "\"") {
            if (!field.empty() || fieldClosed)
                throw AppError("CSV contains a quote inside an unquoted field.");
            quoted = true;
        } else if (character == ",") {
            endField();
        } else if (isLineEnd(character)) {
            endRow();
            if (progress && ++lines % kRowsReported == 0)
                progress({static_cast<std::size_t>(character.data() + character.size() - text.data()),
                          text.size(), 0, 0});
        } else if (fieldClosed) {
            throw AppError("CSV contains unexpected text after a closing quote.");
        } else {
            field += character;
        }
    });
    if (quoteSeen) { // the quote that ends the text closes its section
        quoted = false;
        fieldClosed = true;
    }
    if (quoted)
        throw AppError("CSV contains an unfinished quoted field.");
    if (!field.empty() || !row.empty() || fieldClosed)
        endRow(); // the last line end is optional
    return rows;
}

void appendQuoted(std::string& out, std::string_view field) {
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

std::vector<VocabularyEntry> decode(std::string_view text,
                                    const std::function<void(const DecodeProgress&)>& progress) {
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    std::vector<Row> rows = readRows(text, progress);

    std::size_t first = 0;
    if (!rows.empty() && unicode::lowercased(unicode::trimmed(rows.front().front())) == "phrase")
        first = 1;

    std::vector<VocabularyEntry> entries;
    entries.reserve(rows.size() - first);
    for (std::size_t i = first; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string number = std::to_string(i - first + 1);
        if (row.size() > 2) {
            throw AppError("CSV row " + number + " must contain phrase and optional replacement columns.");
        }
        const std::string_view phrase = unicode::trimmed(row[0]);
        if (phrase.empty())
            throw AppError("CSV row " + number + " has an empty phrase.");
        entries.push_back(VocabularyEntry{platform::Uuid::random(), std::string(phrase),
                                          row.size() > 1 ? row[1] : std::string()});
        if (progress && entries.size() % kRowsReported == 0)
            progress({text.size(), text.size(), entries.size(), rows.size() - first});
    }
    return entries;
}

namespace {

void appendLine(std::string& out, const VocabularyEntry& entry) {
    appendQuoted(out, entry.phrase);
    out += ',';
    appendQuoted(out, entry.replacement);
    out += kLineEnd;
}

} // namespace

std::string encode(const Vocabulary& entries) {
    std::string out(kHeaderLine);
    out += kLineEnd;
    for (const VocabularyEntry& entry : entries)
        appendLine(out, entry);
    return out;
}

void encodeInPieces(const Vocabulary& entries, std::size_t pieceBytes,
                    const std::function<void(std::string_view piece, std::size_t entriesDone)>& write) {
    std::string piece(kHeaderLine);
    piece += kLineEnd;
    std::size_t done = 0;
    for (const VocabularyEntry& entry : entries) {
        appendLine(piece, entry);
        ++done;
        if (piece.size() >= pieceBytes) {
            write(piece, done);
            piece.clear();
        }
    }
    if (!piece.empty())
        write(piece, done);
}

} // namespace vellorquin::VocabularyCSV
