#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vellorquin::live {

// Reply lines on standard output: one JSON object per line, keys in a fixed order, no spaces.
inline constexpr int kProtocolVersion = 1;
// Only the first segments of a transcription are looked at, and each text is bounded, which keeps a
// reply line bounded too.
inline constexpr int kMaxSegments = 256;
inline constexpr std::size_t kMaxSegmentTextBytes = 512;

// One segment as the library reports it: times in hundredths of a second from the frame's first
// sample, and its text (UTF-8 as far as the model's tokens make it so).
struct Segment {
    int64_t t0 = 0;
    int64_t t1 = 0;
    std::string_view text;
};

// Each line ends with its line feed.
std::string readyLine();
std::string silentLine();
// The reply to a transcribed frame. Of the first kMaxSegments segments, those that end at or before
// their start or have no text are left out.
std::string transcriptionLine(std::span<const Segment> segments);

// Hundredths of a second as seconds, the way a standard stream writes a double in the classic locale
// (at most six significant digits, no trailing zeros): 0, 0.07, 1.5, 12.34.
std::string formatSeconds(int64_t hundredths);

// The text cut to at most kMaxSegmentTextBytes bytes, at the last character boundary at or before the
// bound, so that no character is split.
std::string_view cutSegmentText(std::string_view text);

// Appends the text as a JSON string: a double quote and a backslash are escaped with a backslash, the
// control bytes below 0x20 are written as \u00XX (lower-case hexadecimal), well-formed UTF-8 is copied
// and each ill-formed sequence becomes U+FFFD, so that the line is always valid UTF-8 JSON.
void appendJsonString(std::string& out, std::string_view text);

} // namespace vellorquin::live
