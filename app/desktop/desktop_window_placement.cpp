#include "app/desktop/desktop_window_placement.h"

#include "app/library/provider_error.h"

#include <algorithm>

namespace vellorquin {

namespace {

constexpr const char* kNoDisplay = "No display is available for window placement.";
constexpr const char* kAppClosed = "The app closed before its window was ready.";
constexpr const char* kNoWindow =
    "No app window became ready. Open a normal window in the chosen app and retry.";
constexpr const char* kFullscreenWriteFailed =
    "The app could not change its window's fullscreen state. Check Accessibility access and use a normal, "
    "resizable app window.";
constexpr const char* kFrameWriteFailed = "The app could not change its window's position or size. Check "
                                          "Accessibility access and use a normal, resizable app window.";
constexpr const char* kFullscreenStuck =
    "The app's fullscreen transition did not finish. Leave fullscreen manually and retry.";

platform::Task<void> setFullscreen(platform::WindowSystem& windows, platform::WindowId window,
                                   bool fullscreen) {
    co_await platform::checkCancellation();
    if (!windows.requestFullscreen(window, fullscreen))
        throw ProviderError(kFullscreenWriteFailed);
    for (int reads = 0;;) {
        co_await platform::checkCancellation();
        if (windows.isFullscreen(window) == fullscreen) {
            co_await platform::sleepFor(DesktopWindowPlacement::kSettlePause);
            co_return;
        }
        co_await platform::sleepFor(DesktopWindowPlacement::kFullscreenPause);
        if (++reads >= DesktopWindowPlacement::kFullscreenReads)
            throw ProviderError(kFullscreenStuck);
    }
}

} // namespace

std::vector<platform::Monitor> DesktopWindowPlacement::screens(platform::WindowSystem& windows) {
    return platform::inDisplayOrder(windows.monitors());
}

platform::Task<void> DesktopWindowPlacement::apply(platform::WindowSystem* windows,
                                                   platform::ApplicationRef application,
                                                   std::optional<std::int64_t> displayIndex,
                                                   std::optional<bool> fullscreen) {
    if (!displayIndex && !fullscreen)
        co_return;
    if (windows == nullptr)
        throw ProviderError(kNoDisplay);

    platform::WindowId window = 0;
    for (int looks = 0;;) {
        co_await platform::checkCancellation();
        if (!windows->isRunning(application)) {
            if (!application.desktopId)
                throw ProviderError(kAppClosed);
            // The process started may have been a launcher that handed over to the application and ended:
            // from now on the application's windows are found by its desktop file ID alone.
            application.pid.reset();
        }
        if (const auto found = windows->applicationWindow(application)) {
            window = *found;
            break;
        }
        co_await platform::sleepFor(kLookPause);
        if (++looks >= kLooks)
            throw ProviderError(kNoWindow);
    }

    if (windows->isFullscreen(window) == true) {
        if (!displayIndex && fullscreen != false)
            co_return;
        co_await setFullscreen(*windows, window, false);
    }

    if (displayIndex) {
        const std::vector<platform::Monitor> monitors = screens(*windows);
        if (monitors.empty())
            throw ProviderError(kNoDisplay);
        const auto count = static_cast<std::int64_t>(monitors.size());
        const std::size_t chosen =
            *displayIndex >= 1 && *displayIndex <= std::max<std::int64_t>(1, count) ? *displayIndex - 1 : 0;
        const platform::Rect usable = monitors[std::min(chosen, monitors.size() - 1)].workArea;
        platform::Rect target{usable.x, usable.y, usable.width, usable.height};
        if (const auto current = windows->frame(window)) {
            target.width = std::min(usable.width, current->width);
            target.height = std::min(usable.height, current->height);
        }
        co_await platform::checkCancellation();
        if (!windows->moveResize(window, target))
            throw ProviderError(kFrameWriteFailed);
    }

    if (fullscreen == true)
        co_await setFullscreen(*windows, window, true);
}

} // namespace vellorquin
