#pragma once

#include "platform/date.h"

#include <optional>
#include <string>
#include <string_view>

namespace vellorquin {

// The context around the paste target, captured when a dictation starts and handed to the rewrite step as
// reference data. Every text is already cleaned and shortened by the capturer.
struct CapturedContext {
    // How long after capture a context may still be used.
    static constexpr double kLifetimeSeconds = 120;

    platform::Date capturedAt;
    std::optional<std::string> application;     // name of the application that owned the paste target
    std::optional<std::string> siteHost;        // host of the website in the target browser window
    std::optional<std::string> focusedText;     // at most 4000 characters
    std::optional<std::string> selectedText;    // at most 2000 characters
    std::optional<std::string> recentClipboard; // at most 2000 characters

    friend bool operator==(const CapturedContext&, const CapturedContext&) = default;

    // The cleaned text: control and format characters dropped (tab and line feed stay), white space and line
    // breaks trimmed from both ends, then cut to its first `limit` user-perceived characters. None for an
    // absent text, a limit below 1, or nothing left after cleaning.
    static std::optional<std::string> sanitize(const std::optional<std::string>& text, int limit);

    // The context as compact JSON with sorted keys ("application", "focused_text", "recent_clipboard",
    // "selected_text", "site_host"), for a rewrite request. None when `now` is not within 0 to 120 seconds
    // after capture, or when none of the focused, selected and clipboard texts is present.
    std::optional<std::string> promptData(platform::Date now) const;
};

} // namespace vellorquin
