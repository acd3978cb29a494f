#include "app/desktop/floating_panel_layout.h"

#include "platform/unicode.h"

#include <algorithm>
#include <cmath>

namespace vellorquin::floating_panels {
namespace {

constexpr int kBottomGap = 38;

bool contains(const platform::Rect& rect, Point point) {
    return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y &&
           point.y < rect.y + rect.height;
}

int centreX(const platform::Rect& area, int width) {
    return area.x + area.width / 2 - width / 2;
}

} // namespace

std::optional<platform::Monitor> monitorUnderPointer(const std::vector<platform::Monitor>& monitors,
                                                     std::optional<Point> pointer) {
    if (pointer) {
        for (const platform::Monitor& monitor : monitors) {
            if (contains(monitor.frame, *pointer))
                return monitor;
        }
    }
    if (monitors.empty())
        return std::nullopt;
    const auto primary = std::ranges::find_if(monitors, &platform::Monitor::primary);
    return primary != monitors.end() ? *primary : monitors.front();
}

OverlayLayout overlayLayout(RecordingOverlayStyle style) {
    if (style == RecordingOverlayStyle::mini)
        return {180, 50, 10, 8, 4, 11, 1, false};
    return {320, 74, 16, 14, 7, 13, 2, true};
}

platform::Rect recordingOverlayFrame(RecordingOverlayStyle style, const platform::Monitor& monitor) {
    const OverlayLayout layout = overlayLayout(style);
    const platform::Rect& area = monitor.workArea;
    return {centreX(area, layout.width), area.y + area.height - kBottomGap - layout.height, layout.width,
            layout.height};
}

float clampedLevel(float level) {
    if (!std::isfinite(level))
        return 0;
    return std::clamp(level, 0.0f, 1.0f);
}

int modeSwitcherHeight(std::size_t modeCount) {
    return static_cast<int>(std::min<std::size_t>(44 * modeCount + 130, 480));
}

platform::Rect modeSwitcherFrame(std::size_t modeCount, const platform::Monitor& monitor) {
    const int height = modeSwitcherHeight(modeCount);
    const platform::Rect& area = monitor.workArea;
    return {centreX(area, 380), area.y + area.height / 2 - height / 2, 380, height};
}

void ModeSwitcherSelection::move(std::int64_t step) {
    if (count <= 0)
        return;
    index = (index + step % count + count) % count;
}

SwitcherAction switcherAction(SwitcherKey key, bool shift, bool command) {
    using Kind = SwitcherAction::Kind;
    switch (key) {
    case SwitcherKey::returnKey:
    case SwitcherKey::keypadEnter:
        return {command ? Kind::record : Kind::choose, 0};
    case SwitcherKey::tab:
        return {Kind::move, shift ? -1 : 1};
    case SwitcherKey::down:
        return {Kind::move, 1};
    case SwitcherKey::up:
        return {Kind::move, -1};
    case SwitcherKey::escape:
        return {Kind::close, 0};
    case SwitcherKey::other:
        break;
    }
    return {};
}

platform::Rect readinessNoticeFrame(const platform::Monitor& monitor) {
    const platform::Rect& area = monitor.workArea;
    return {area.x + area.width - 396, area.y + 20, 376, 105};
}

ModelReadinessNotifications::Phase ModelReadinessNotifications::phase(std::string_view message, bool ready) {
    if (message.starts_with("Warming"))
        return Phase::warming;
    if (ready)
        return Phase::ready;
    if (message.find("unavailable") != std::string_view::npos || message.starts_with("Local live requires"))
        return Phase::failed;
    return Phase::idle;
}

std::optional<ModelReadinessNotifications::Phase>
ModelReadinessNotifications::transition(std::string_view message, bool ready) {
    const Phase next = phase(message, ready);
    if (next == previous)
        return std::nullopt;
    previous = next;
    return next;
}

ReadinessTexts readinessTexts(ModelReadinessNotifications::Phase phase) {
    using Phase = ModelReadinessNotifications::Phase;
    switch (phase) {
    case Phase::warming:
        return {"Warming local Whisper", "Preparing the model. First-time graphics setup can take longer.",
                std::nullopt};
    case Phase::ready:
        return {"Ready for dictation", "The model is loaded and stays ready while Lumaret is open.", 3};
    case Phase::failed:
        return {"Local model could not load", "Check the model status in Lumaret Home.", 8};
    case Phase::idle:
        break;
    }
    return {};
}

platform::Rect transcriptCopyFrame(const platform::Monitor& monitor) {
    const platform::Rect& area = monitor.workArea;
    return {centreX(area, 372), area.y + area.height - kBottomGap - 100, 372, 100};
}

std::string transcriptPreview(std::string_view text) {
    std::string preview;
    std::size_t count = 0;
    for (std::string_view character : platform::unicode::characters(text)) {
        if (count++ == 120)
            break;
        preview += character;
    }
    return preview;
}

} // namespace vellorquin::floating_panels
