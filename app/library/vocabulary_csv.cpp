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

// The text as user-perceived characters, except that a quote, comma, CR or LF always stands alone: a
// combining or spacing mark (or a joiner) after one joins it into one character, which would otherwise hide
// the quote that opens a field beginning with that mark. CR LF stays one character, one line end.
std::vector<std::string_view> csvCharacters(std::string_view text) {
    std::vector<std::string_view> characters;
    for (std::string_view character : unicode::characters(text)) {
        while (character.size() > 1 && isSyntax(character.front()) && character != "\r\n") {
            characters.push_back(character.substr(0, 1));
            character.remove_prefix(1);
        }
        characters.push_back(character);
    }
    return characters;
}

// Splits the text into rows of fields; rows whose fields are all empty are dropped.
std::vector<Row> readRows(std::string_view text) {
    // Read as characters: CR LF is one character, so it ends one row.
    const std::vector<std::string_view> characters = csvCharacters(text);
    std::vector<Row> rows;
    Row row;
    std::string field;
    bool quoted = false;      // inside an open quoted section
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

    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string_view character = characters[i];
        if (quoted) {
            if (character != "\"") {
                field += character;
            } else if (i + 1 < characters.size() && characters[i + 1] == "\"") {
                field += '"';
                ++i;
            } else {
                quoted = false;
                fieldClosed = true;
            }
        } else if (character == "\"") {
            if (!field.empty() || fieldClosed)
                throw AppError("CSV contains a quote inside an unquoted field.");
            quoted = true;
        } else if (character == ",") {
            endField();
        } else if (isLineEnd(character)) {
            endRow();
        } else if (fieldClosed) {
            throw AppError("CSV contains unexpected text after a closing quote.");
        } else {
            field += character;
        }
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

std::vector<VocabularyEntry> decode(std::string_view text) {
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    std::vector<Row> rows = readRows(text);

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
    }
    return entries;
}

std::string encode(std::span<const VocabularyEntry> entries) {
    std::string out(kHeaderLine);
    out += kLineEnd;
    for (const VocabularyEntry& entry : entries) {
        appendQuoted(out, entry.phrase);
        out += ',';
        appendQuoted(out, entry.replacement);
        out += kLineEnd;
    }
    return out;
}

} // namespace vellorquin::VocabularyCSV
