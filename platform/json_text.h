#pragma once

#include "platform/json.h"

#include <cstddef>
#include <string>
#include <string_view>

// The pieces of JSON text that writeJson, JsonTextWriter and JsonCursor share.
namespace platform::json_text {

// The length of the well-formed UTF-8 sequence that starts at s[i] (shortest form, no surrogates, at most
// U+10FFFF), or 0 when it is malformed.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

// A quoted, escaped text; throws Error for text that is not UTF-8.
void writeString(std::string& out, std::string_view s, const JsonStyle& style);
// The shortest form that reads back to the same value; throws Error for a number that is not finite.
void writeDouble(std::string& out, double value);
// A line break and the indentation of `depth` levels of the pretty form.
void newline(std::string& out, int depth);
// A whole value whose first line stands at `depth` levels of the pretty form.
void writeValue(std::string& out, const Json& value, const JsonStyle& style, int depth);

} // namespace platform::json_text
