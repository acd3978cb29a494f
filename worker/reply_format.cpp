#include "worker/reply_format.h"

#include <algorithm>
#include <locale>
#include <sstream>

namespace vellorquin::live {

namespace {

// One unit of UTF-8 text: a well-formed character, or the longest ill-formed prefix of one (the
// "maximal subpart" that becomes a single U+FFFD).
struct Utf8Unit {
    std::size_t length = 1;
    bool valid = true;
};

Utf8Unit nextUnit(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
        return {1, true};

    // Continuation bytes that may follow the lead; the second byte's range excludes overlong forms,
    // surrogates and code points above U+10FFFF.
    std::size_t continuations = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        continuations = 1;
    } else if (lead == 0xe0) {
        continuations = 2;
        low = 0xa0;
    } else if (lead == 0xed) {
        continuations = 2;
        high = 0x9f;
    } else if (lead >= 0xe1 && lead <= 0xef) {
        continuations = 2;
    } else if (lead == 0xf0) {
        continuations = 3;
        low = 0x90;
    } else if (lead >= 0xf1 && lead <= 0xf3) {
        continuations = 3;
    } else if (lead == 0xf4) {
        continuations = 3;
        high = 0x8f;
    } else {
        return {1, false};
    }

    for (std::size_t i = 1; i <= continuations; ++i) {
        if (pos + i >= text.size())
            return {i, false};
        const unsigned char next = byte(pos + i);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xbf;
        if (next < min || next > max)
            return {i, false};
    }
    return {continuations + 1, true};
}

void appendSegment(std::string& out, const Segment& segment) {
    out += "{\"start\":";
    out += formatSeconds(segment.t0);
    out += ",\"end\":";
    out += formatSeconds(segment.t1);
    out += ",\"text\":";
    appendJsonString(out, cutSegmentText(segment.text));
    out += '}';
}

} // namespace

std::string readyLine() {
    return "{\"ready\":true,\"protocol\":" + std::to_string(kProtocolVersion) + "}\n";
}

std::string silentLine() {
    return "{\"segments\":[],\"silent\":true}\n";
}

std::string transcriptionLine(std::span<const Segment> segments) {
    std::string line = "{\"segments\":[";
    bool first = true;
    const std::size_t considered = std::min(segments.size(), static_cast<std::size_t>(kMaxSegments));
    for (const Segment& segment : segments.first(considered)) {
        if (segment.t1 <= segment.t0 || segment.text.empty())
            continue;
        if (!first)
            line += ',';
        first = false;
        appendSegment(line, segment);
    }
    line += "]}\n";
    return line;
}

std::string formatSeconds(int64_t hundredths) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << static_cast<double>(hundredths) / 100.0;
    return out.str();
}

std::string_view cutSegmentText(std::string_view text) {
    if (text.size() <= kMaxSegmentTextBytes)
        return text;
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + nextUnit(text, end).length;
        if (next > kMaxSegmentTextBytes)
            break;
        end = next;
    }
    return text.substr(0, end);
}

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr std::string_view kReplacement = "\xef\xbf\xbd"; // U+FFFD
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
            ++pos;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
            ++pos;
        } else {
            const Utf8Unit unit = nextUnit(text, pos);
            if (unit.valid) {
                out.append(text.substr(pos, unit.length));
            } else {
                out += kReplacement;
            }
            pos += unit.length;
        }
    }
    out += '"';
}

} // namespace vellorquin::live
