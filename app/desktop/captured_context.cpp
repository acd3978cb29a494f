#include "app/desktop/captured_context.h"

#include "platform/json.h"
#include "platform/unicode.h"

#include <algorithm>
#include <exception>

namespace vellorquin {
namespace {

// Every control (Cc) and format (Cf) scalar except tab and line feed: carriage returns, other C0 and C1
// controls, zero-width joiners and byte-order marks go.
const platform::unicode::Regex& unwantedScalars() {
    static const platform::unicode::Regex pattern(R"([[\p{Cc}\p{Cf}]-[\t\n]])");
    return pattern;
}

std::string withoutUnwantedScalars(std::string_view text) {
    const std::u16string utf16 = platform::unicode::toUtf16(text);
    const auto ranges = unwantedScalars().matchesUtf16(utf16);
    if (ranges.empty())
        return std::string(text);
    std::u16string kept;
    kept.reserve(utf16.size());
    std::size_t from = 0;
    for (const auto& [begin, end] : ranges) {
        kept.append(utf16, from, begin - from);
        from = end;
    }
    kept.append(utf16, from, std::u16string::npos);
    return platform::unicode::toUtf8(kept);
}

} // namespace

std::optional<std::string> CapturedContext::sanitize(const std::optional<std::string>& text, int limit) {
    if (!text || limit <= 0)
        return std::nullopt;
    const std::string cleaned = withoutUnwantedScalars(*text);
    const std::string_view trimmed = platform::unicode::trimmed(cleaned);
    if (trimmed.empty())
        return std::nullopt;
    const auto characters = platform::unicode::characters(trimmed);
    if (characters.size() <= static_cast<std::size_t>(limit))
        return std::string(trimmed);
    const std::string_view last = characters[static_cast<std::size_t>(limit) - 1];
    return std::string(
        trimmed.substr(0, static_cast<std::size_t>(last.data() + last.size() - trimmed.data())));
}

std::optional<std::string> CapturedContext::promptData(platform::Date now) const {
    const double age = now.sinceReference - capturedAt.sinceReference;
    if (!(age >= 0 && age <= kLifetimeSeconds))
        return std::nullopt;
    if (!focusedText && !selectedText && !recentClipboard)
        return std::nullopt;
    platform::Json block = platform::Json::object();
    if (application)
        block["application"] = *application;
    if (siteHost)
        block["site_host"] = *siteHost;
    const auto add = [&block](const char* key, const std::optional<std::string>& text, int limit) {
        if (auto cleaned = sanitize(text, limit))
            block[key] = std::move(*cleaned);
    };
    add("focused_text", focusedText, 4000);
    add("selected_text", selectedText, 2000);
    add("recent_clipboard", recentClipboard, 2000);
    try {
        return platform::writeJson(block);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace vellorquin
