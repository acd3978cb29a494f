#pragma once

#include "platform/task.h"
#include "platform/window_system.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace vellorquin {

// Puts an application's window on a chosen display, optionally in full screen, for a voice workflow that has
// just opened the application. Display numbers are 1-based positions in screens(): the primary monitor
// first, then the others from left to right.
struct DesktopWindowPlacement {
    static constexpr std::chrono::milliseconds kLookPause{200};
    static constexpr int kLooks = 40; // about 8 s for the application to show a window
    static constexpr std::chrono::milliseconds kFullscreenPause{200};
    static constexpr int kFullscreenReads = 30; // about 6 s for a full-screen transition
    static constexpr std::chrono::milliseconds kSettlePause{500};

    static std::vector<platform::Monitor> screens(platform::WindowSystem& windows);

    // Waits for a normal window of the application (when its process ends first and it has a desktop file ID,
    // that process was a launcher: the wait goes on for a window of that ID), takes it out of full screen
    // when it must move, moves it
    // to the top-left corner of the display's usable area (shrinking it only where it does not fit) and
    // enters full screen when asked. With neither a display nor a full-screen wish it does nothing. `windows`
    // is null when the session has no X display. Throws ProviderError with the sentence to show, or
    // CancellationError.
    static platform::Task<void> apply(platform::WindowSystem* windows, platform::ApplicationRef application,
                                      std::optional<std::int64_t> displayIndex,
                                      std::optional<bool> fullscreen);
};

} // namespace vellorquin
