#pragma once

#include "platform/date.h"

#include <optional>
#include <string>

namespace vellorquin {

// The context around the paste target, captured when a dictation starts and handed to the rewrite step as
// reference data. Every text is already cleaned and shortened by the capturer.
struct CapturedContext {
    platform::Date capturedAt;
    std::optional<std::string> application;     // name of the application that owned the paste target
    std::optional<std::string> siteHost;        // host of the website in the target browser window
    std::optional<std::string> focusedText;     // at most 4000 characters
    std::optional<std::string> selectedText;    // at most 2000 characters
    std::optional<std::string> recentClipboard; // at most 2000 characters

    friend bool operator==(const CapturedContext&, const CapturedContext&) = default;
};

} // namespace vellorquin
