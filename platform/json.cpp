#include "platform/json.h"

#include "platform/json_text.h"

#include <charconv>
#include <cmath>

namespace platform {
namespace {

// Characters written as they are, whatever the style: printable ASCII but the quote, the backslash and "/".
bool isPlain(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x80 && c != '"' && c != '\\' && c != '/';
}

} // namespace

namespace json_text {

std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return 1;
    std::size_t length;
    std::uint32_t min;
    std::uint32_t cp;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + length > s.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

void writeString(std::string& out, std::string_view s, const JsonStyle& style) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        std::size_t plain = i;
        while (plain < s.size() && isPlain(s[plain]))
            ++plain;
        out.append(s.data() + i, plain - i); // most of a text, in runs
        i = plain;
        if (i == s.size())
            break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8SequenceLength(s, i);
            if (n == 0)
                throw Error("Cannot write text that is not valid UTF-8 as JSON.");
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '/':
            out += style.escapeSlashes ? "\\/" : "/";
            break;
        default:
            if (c < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0x0F]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
}

void writeDouble(std::string& out, double value) {
    if (!std::isfinite(value))
        throw Error("Cannot write a number that is not finite as JSON.");
    if (value == 0)
        value = 0; // no "-0"
    char buffer[32];
    // Shortest text that reads back to the same value; whole numbers come out without a fraction.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void newline(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void writeValue(std::string& out, const Json& j, const JsonStyle& style, int depth) {
    switch (j.type()) {
    case Json::value_t::null:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += j.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(j.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(j.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        writeDouble(out, j.get<double>());
        break;
    case Json::value_t::string:
        writeString(out, j.get_ref<const std::string&>(), style);
        break;
    case Json::value_t::array: {
        if (j.empty()) {
            out += "[]";
            break;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& element : j) {
            if (!first)
                out.push_back(',');
            first = false;
            if (style.pretty)
                newline(out, depth + 1);
            writeValue(out, element, style, depth + 1);
        }
        if (style.pretty)
            newline(out, depth);
        out.push_back(']');
        break;
    }
    case Json::value_t::object: {
        if (j.empty()) {
            out += "{}";
            break;
        }
        out.push_back('{');
        bool first = true;
        for (const auto& [key, element] : j.items()) {
            if (!first)
                out.push_back(',');
            first = false;
            if (style.pretty)
                newline(out, depth + 1);
            writeString(out, key, style);
            out += style.pretty ? " : " : ":";
            writeValue(out, element, style, depth + 1);
        }
        if (style.pretty)
            newline(out, depth);
        out.push_back('}');
        break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
        throw Error("Cannot write this value as JSON.");
    }
}

} // namespace json_text

namespace {

std::string typeName(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    case Json::value_t::string:
        return "a text";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "an object";
    default:
        return "an unsupported value";
    }
}

[[noreturn]] void throwTypeError(const Json& j, std::string_view path, std::string_view expected) {
    throw JsonDecodeError("Invalid value at " + std::string(path) + ": expected " + std::string(expected) +
                          ", found " + typeName(j) + ".");
}

} // namespace

std::string writeJson(const Json& value, JsonStyle style) {
    std::string out;
    json_text::writeValue(out, value, style, 0);
    return out;
}

void appendJson(std::string& out, const Json& value, JsonStyle style) {
    json_text::writeValue(out, value, style, 0);
}

Json parseJson(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) { // parse errors, and numbers out of range such as 1e400
        throw JsonDecodeError(std::string("The data is not valid JSON (") + e.what() + ").");
    }
}

void throwDecodeError(std::string_view path, std::string_view expected) {
    throw JsonDecodeError("Invalid value at " + std::string(path) + ": expected " + std::string(expected) +
                          ".");
}

std::string joinPath(std::string_view parent, std::string_view key) {
    if (parent.empty())
        return std::string(key);
    return std::string(parent) + "." + std::string(key);
}

std::string indexPath(std::string_view parent, std::size_t index) {
    return std::string(parent) + "[" + std::to_string(index) + "]";
}

JsonObjectReader::JsonObjectReader(const Json& object, std::string_view path) : object_(object), path_(path) {
    if (!object.is_object())
        throwTypeError(object, path.empty() ? "the top level" : path, "an object");
}

bool JsonObjectReader::has(std::string_view key) const {
    return find(key) != nullptr;
}

const Json* JsonObjectReader::find(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null())
        return nullptr;
    return &*it;
}

namespace json_detail {

bool decodeBool(const Json& j, std::string_view path) {
    if (!j.is_boolean())
        throwTypeError(j, path, "a boolean");
    return j.get<bool>();
}

std::int64_t decodeInteger(const Json& j, std::string_view path, std::int64_t min, std::int64_t max) {
    if (j.is_number_integer()) {
        const auto v = j.get<std::int64_t>();
        if (v >= min && v <= max)
            return v;
    } else if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(max))
            return static_cast<std::int64_t>(v);
    } else if (j.is_number_float()) {
        // 30.0 is a whole number; 1.5 is not. 2^63 itself is the first double beyond the 64-bit range.
        const double v = j.get<double>();
        if (std::isfinite(v) && std::trunc(v) == v && v >= -0x1p63 && v < 0x1p63) {
            const auto whole = static_cast<std::int64_t>(v);
            if (whole >= min && whole <= max)
                return whole;
        }
    } else {
        throwTypeError(j, path, "an integer");
    }
    throwDecodeError(path, "an integer from " + std::to_string(min) + " to " + std::to_string(max));
}

std::uint64_t decodeUnsigned(const Json& j, std::string_view path, std::uint64_t max) {
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (v <= max)
            return v;
    } else if (j.is_number_integer()) {
        // nlohmann stores non-negative literals as unsigned; a signed one here is negative.
    } else if (j.is_number_float()) {
        const double v = j.get<double>();
        if (std::isfinite(v) && std::trunc(v) == v && v >= 0 && v < 0x1p64) {
            const auto whole = static_cast<std::uint64_t>(v);
            if (whole <= max)
                return whole;
        }
    } else {
        throwTypeError(j, path, "an unsigned integer");
    }
    throwDecodeError(path, "an integer from 0 to " + std::to_string(max));
}

double decodeDouble(const Json& j, std::string_view path) {
    if (!j.is_number())
        throwTypeError(j, path, "a number");
    return j.get<double>();
}

std::string decodeString(const Json& j, std::string_view path) {
    if (!j.is_string())
        throwTypeError(j, path, "a text");
    return j.get<std::string>();
}

Uuid decodeUuid(const Json& j, std::string_view path) {
    const std::string text = decodeString(j, path);
    auto id = Uuid::parse(text);
    if (!id)
        throwDecodeError(path, "a UUID text, not \"" + text + "\"");
    return *id;
}

} // namespace json_detail
} // namespace platform
