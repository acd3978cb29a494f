#pragma once

#include "testing/desktop_test_programs.h"
#include "testing/platform/qt/qt_test_support.h"

#include <chrono>
#include <future>

namespace vellorquin::ui::testing_clipboard {

using Formats = std::vector<std::pair<std::string, std::string>>;

// What another program reads from the clipboard, while this program's event loop runs to answer it when the
// clipboard is ours.
inline Formats readClipboard() {
    auto reading = std::async(std::launch::async, [] { return testing_support::readClipboard(); });
    platform::qt_testing::processEventsUntil(
        [&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return reading.get();
}

inline bool offers(const Formats& formats, const std::string& type, const std::string& bytes) {
    for (const auto& [offeredType, offeredBytes] : formats) {
        if (offeredType == type && offeredBytes == bytes)
            return true;
    }
    return false;
}

} // namespace vellorquin::ui::testing_clipboard
