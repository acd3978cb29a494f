#include "platform/json_cursor.h"

#include "platform/json_text.h"
#include "platform/unicode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether any of eight bytes ends a plain run of a string: a quote, a backslash, a control character or the
// first byte of a multi-byte sequence. The zero-byte test is exact about whether there is one.
bool anySpecial(std::uint64_t eight) {
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return ((eight & highs) | ((eight - ones * 0x20) & ~eight & highs) | hasZero(eight ^ (ones * '"')) |
            hasZero(eight ^ (ones * '\\'))) != 0;
}

bool isSpecial(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b >= 0x80 || c == '"' || c == '\\';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

char JsonCursor::peek() {
    while (at_ != end_ && isWhiteSpace(*at_))
        ++at_;
    return at_ != end_ ? *at_ : '\0';
}

void JsonCursor::expect(char c) {
    if (peek() != c || at_ == end_)
        throw Unsure{};
    ++at_;
}

bool JsonCursor::enterObject() {
    expect('{');
    if (peek() == '}') {
        ++at_;
        return false;
    }
    return true;
}

std::string_view JsonCursor::key() {
    if (peek() != '"')
        throw Unsure{};
    bool escapes = false;
    const char* close = findStringEnd(escapes);
    std::string_view key;
    if (!escapes) {
        key = std::string_view(at_ + 1, static_cast<std::size_t>(close - at_ - 1));
        at_ = close + 1;
    } else {
        key_.clear();
        unescapeString(key_);
        key = key_;
    }
    expect(':');
    return key;
}

bool JsonCursor::nextBefore(char close) {
    const char c = peek();
    if (c == ',' && at_ != end_) {
        ++at_;
        return true;
    }
    expect(close);
    return false;
}

bool JsonCursor::nextMember() {
    return nextBefore('}');
}

bool JsonCursor::enterArray() {
    expect('[');
    if (peek() == ']') {
        ++at_;
        return false;
    }
    return true;
}

bool JsonCursor::nextElement() {
    return nextBefore(']');
}

bool JsonCursor::skipNull() {
    if (peek() != 'n')
        return false;
    skipLiteral("null");
    return true;
}

bool JsonCursor::readBool() {
    const char c = peek();
    if (c == 't') {
        skipLiteral("true");
        return true;
    }
    if (c == 'f') {
        skipLiteral("false");
        return false;
    }
    throw Unsure{};
}

void JsonCursor::skipLiteral(std::string_view literal) {
    if (static_cast<std::size_t>(end_ - at_) < literal.size() ||
        std::memcmp(at_, literal.data(), literal.size()) != 0)
        throw Unsure{};
    at_ += literal.size();
}

// Consumes one number of JSON's grammar (no leading zeros, no "+", digits after "." and the exponent).
void JsonCursor::skipNumber() {
    const char* p = at_;
    if (p != end_ && *p == '-')
        ++p;
    if (p == end_ || !isDigit(*p))
        throw Unsure{};
    if (*p++ != '0')
        while (p != end_ && isDigit(*p))
            ++p;
    if (p != end_ && *p == '.') {
        ++p;
        if (p == end_ || !isDigit(*p))
            throw Unsure{};
        while (p != end_ && isDigit(*p))
            ++p;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end_ && (*p == '+' || *p == '-'))
            ++p;
        if (p == end_ || !isDigit(*p))
            throw Unsure{};
        while (p != end_ && isDigit(*p))
            ++p;
    }
    at_ = p;
}

double JsonCursor::readNumber() {
    peek();
    const char* start = at_;
    skipNumber();
    const std::string_view text(start, static_cast<std::size_t>(at_ - start));
    // As parseJson reads it: an integer literal is a 64-bit integer when it fits one (so "-0" is 0), and a
    // floating-point number otherwise; either way the decoders take it as a double.
    if (text.find_first_of(".eE") == std::string_view::npos) {
        if (text.front() == '-') {
            std::int64_t value = 0;
            if (std::from_chars(text.begin(), text.end(), value).ec == std::errc())
                return static_cast<double>(value);
        } else {
            std::uint64_t value = 0;
            if (std::from_chars(text.begin(), text.end(), value).ec == std::errc())
                return static_cast<double>(value);
        }
    }
    double value = 0;
    const auto result = std::from_chars(text.begin(), text.end(), value);
    if (result.ec != std::errc() || result.ptr != text.end() || !std::isfinite(value))
        throw Unsure{}; // beyond the range of a double, or so small that the two readers might round apart
    return value;
}

std::string JsonCursor::readString() {
    if (peek() != '"')
        throw Unsure{};
    std::string out;
    readStringInto(out);
    return out;
}

Uuid JsonCursor::readUuid() {
    const std::optional<Uuid> parsed = Uuid::parse(readString());
    if (!parsed)
        throw Unsure{};
    return *parsed;
}

// The closing quote of the string whose opening quote is at at_, checking that no control character stands
// unescaped and that the bytes are UTF-8; whether it holds escapes, which unescapeString checks.
const char* JsonCursor::findStringEnd(bool& escapes) const {
    const char* p = at_ + 1;
    for (;;) {
        while (end_ - p >= 8) {
            std::uint64_t eight;
            std::memcpy(&eight, p, 8);
            if (anySpecial(eight))
                break;
            p += 8;
        }
        while (p != end_ && !isSpecial(*p))
            ++p;
        if (p == end_)
            throw Unsure{};
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"')
            return p;
        if (c >= 0x80) {
            const std::size_t length =
                json_text::utf8SequenceLength(std::string_view(p, static_cast<std::size_t>(end_ - p)), 0);
            if (length == 0)
                throw Unsure{};
            p += length;
            continue;
        }
        if (c != '\\' || end_ - p < 2)
            throw Unsure{}; // a control character must be escaped
        escapes = true;
        p += 2;
    }
}

// Most strings hold no escape: their bytes are taken as they are, in one allocation of their own size.
void JsonCursor::readStringInto(std::string& out) {
    bool escapes = false;
    const char* close = findStringEnd(escapes);
    if (!escapes) {
        out.append(at_ + 1, close);
        at_ = close + 1;
        return;
    }
    out.reserve(out.size() + static_cast<std::size_t>(close - at_));
    unescapeString(out);
}

void JsonCursor::skipString() {
    bool escapes = false;
    const char* close = findStringEnd(escapes);
    if (!escapes) {
        at_ = close + 1;
        return;
    }
    key_.clear(); // the escapes are checked as a read checks them
    unescapeString(key_);
}

void JsonCursor::unescapeString(std::string& out) {
    const char* p = at_ + 1;
    for (;;) {
        const char* run = p;
        while (end_ - p >= 8) {
            std::uint64_t eight;
            std::memcpy(&eight, p, 8);
            if (anySpecial(eight))
                break;
            p += 8;
        }
        while (p != end_ && !isSpecial(*p))
            ++p;
        out.append(run, p);
        if (p == end_)
            throw Unsure{};
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            at_ = p + 1;
            return;
        }
        if (c >= 0x80) {
            const std::size_t length =
                json_text::utf8SequenceLength(std::string_view(p, static_cast<std::size_t>(end_ - p)), 0);
            if (length == 0)
                throw Unsure{};
            out.append(p, length);
            p += length;
            continue;
        }
        if (c != '\\')
            throw Unsure{}; // a control character must be escaped
        if (end_ - p < 2)
            throw Unsure{};
        const char escaped = p[1];
        p += 2;
        switch (escaped) {
        case '"':
        case '\\':
        case '/':
            out.push_back(escaped);
            continue;
        case 'b':
            out.push_back('\b');
            continue;
        case 'f':
            out.push_back('\f');
            continue;
        case 'n':
            out.push_back('\n');
            continue;
        case 'r':
            out.push_back('\r');
            continue;
        case 't':
            out.push_back('\t');
            continue;
        case 'u':
            break;
        default:
            throw Unsure{};
        }
        const auto hex4 = [&] {
            if (end_ - p < 4)
                throw Unsure{};
            char32_t value = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexDigit(*p++);
                if (digit < 0)
                    throw Unsure{};
                value = value << 4 | static_cast<char32_t>(digit);
            }
            return value;
        };
        char32_t scalar = hex4();
        if (scalar >= 0xDC00 && scalar <= 0xDFFF)
            throw Unsure{}; // a low surrogate without its high one
        if (scalar >= 0xD800 && scalar <= 0xDBFF) {
            if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u')
                throw Unsure{};
            p += 2;
            const char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF)
                throw Unsure{};
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
        }
        unicode::appendScalar(out, scalar);
    }
}

std::string_view JsonCursor::skipValue() {
    // Iterative, so that no nesting exhausts the stack; `inObject[d]` says what level d is.
    std::array<bool, kMaxDepth> inObject{};
    std::size_t depth = 0;
    peek();
    const char* start = at_;
    for (;;) {
        switch (peek()) {
        case '{':
        case '[': {
            const bool object = *at_ == '{';
            if (depth == kMaxDepth)
                throw Unsure{};
            ++at_;
            if (peek() == (object ? '}' : ']')) {
                ++at_;
                break;
            }
            inObject[depth++] = object;
            if (object) {
                if (peek() != '"')
                    throw Unsure{};
                skipString();
                expect(':');
            }
            continue;
        }
        case '"':
            skipString();
            break;
        case 't':
            skipLiteral("true");
            break;
        case 'f':
            skipLiteral("false");
            break;
        case 'n':
            skipLiteral("null");
            break;
        default:
            if (at_ == end_)
                throw Unsure{};
            readNumber(); // checked for its range too, as the tree refuses a number beyond a double's
        }
        // After a value: close what ends here, until a comma asks for the next value.
        for (;;) {
            if (depth == 0)
                return std::string_view(start, static_cast<std::size_t>(at_ - start));
            const char c = peek();
            if (c == ',' && at_ != end_) {
                ++at_;
                if (inObject[depth - 1]) {
                    if (peek() != '"')
                        throw Unsure{};
                    skipString();
                    expect(':');
                }
                break;
            }
            expect(inObject[depth - 1] ? '}' : ']');
            --depth;
        }
    }
}

void JsonCursor::expectEnd() {
    peek();
    if (at_ != end_)
        throw Unsure{};
}

} // namespace platform
