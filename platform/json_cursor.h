#pragma once

#include "platform/uuid.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Reads JSON text front to back and hands its values straight to a decoder, without building a tree: for
// documents too large to parse into a Json first. It accepts only text that parseJson accepts and reads the
// same values from it. Whatever it does not expect (a value of another JSON type than asked for, malformed
// text, a byte order mark, a number beyond the range of its type, nesting deeper than kMaxDepth) throws
// JsonCursor::Unsure: the caller then decodes the text through parseJson, which reports the failure with its
// exact message, or reads what this cursor would not.
class JsonCursor {
public:
    struct Unsure {};

    static constexpr std::size_t kMaxDepth = 512;

    explicit JsonCursor(std::string_view text)
        : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()) {}

    // Where in the text the cursor stands, and a jump there: for reading parts of one text side by side.
    std::size_t offset() const { return static_cast<std::size_t>(at_ - begin_); }
    void seek(std::size_t offset) {
        at_ = begin_ + std::min(offset, static_cast<std::size_t>(end_ - begin_));
    }

    // Objects: `for (bool more = enterObject(); more; more = nextMember()) { key(); ...value... }`.
    bool enterObject();     // consumes "{"; false when the object is empty (its "}" consumed too)
    std::string_view key(); // the member's key and its ":"; valid until the next key()
    bool nextMember();      // after a member's value: true at ",", false at the object's "}"

    // Arrays: `for (bool more = enterArray(); more; more = nextElement()) { ...value... }`.
    bool enterArray();
    bool nextElement();

    bool skipNull(); // consumes a null and says whether there was one
    bool readBool();
    double readNumber(); // any JSON number, as a double (an integer literal is read as one and converted)
    std::string readString();
    Uuid readUuid(); // a string that holds a UUID
    // Consumes one whole value of any type, checking it, and returns its text.
    std::string_view skipValue();

    // After the top-level value: only white space may follow.
    void expectEnd();

private:
    char peek(); // the next character after white space, '\0' at the end of the text
    void expect(char c);
    bool nextBefore(char close); // after a value: true at ",", false at `close`
    // Strings, from their opening quote at at_.
    const char* findStringEnd(bool& escapes) const;
    void readStringInto(std::string& out);
    void unescapeString(std::string& out);
    void skipString();
    void skipNumber();
    void skipLiteral(std::string_view literal);

    const char* begin_;
    const char* at_;
    const char* end_;
    std::string key_; // a key that held escapes, decoded
};

// The known keys of one object read so far, one bit each. A key given twice is left to parseJson (whose last
// value wins): mark() throws JsonCursor::Unsure for it.
class JsonKeysSeen {
public:
    void mark(unsigned bit) {
        if ((seen_ & bit) != 0)
            throw JsonCursor::Unsure{};
        seen_ |= bit;
    }
    bool all(unsigned bits) const { return (seen_ & bits) == bits; }

private:
    unsigned seen_ = 0;
};

} // namespace platform
