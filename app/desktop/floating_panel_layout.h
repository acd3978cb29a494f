#pragma once

#include "app/library/recording_overlay_style.h"
#include "platform/window_system.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the floating panels show and where they go, apart from how they are drawn. Rectangles are in the
// screen's logical pixels with the origin at the top left.
namespace vellorquin::floating_panels {

struct Point {
    int x = 0;
    int y = 0;
};

// The monitor whose frame holds the pointer; else the primary one (the first in display order); none
// without monitors.
std::optional<platform::Monitor> monitorUnderPointer(const std::vector<platform::Monitor>& monitors,
                                                     std::optional<Point> pointer);

// The recording indicator's measures per style; `none` takes the classic ones.
struct OverlayLayout {
    int width = 0;
    int height = 0;
    int margin = 0;
    int spacing = 0;     // between icon, texts and hint
    int textSpacing = 0; // between the status text and the level bar
    int fontSize = 0;    // of the status text, medium weight
    int lineLimit = 0;
    bool showsEscapeHint = false;
    friend bool operator==(const OverlayLayout&, const OverlayLayout&) = default;
};
OverlayLayout overlayLayout(RecordingOverlayStyle style);
// Centred at the bottom of the work area, 38 pixels above its bottom edge.
platform::Rect recordingOverlayFrame(RecordingOverlayStyle style, const platform::Monitor& monitor);
// A microphone level for the bar: within 0 to 1, and 0 for anything that is not a number.
float clampedLevel(float level);

// The mode switcher: 380 wide, 44 per mode plus 130 high but no more than 480, centred in the work area.
int modeSwitcherHeight(std::size_t modeCount);
platform::Rect modeSwitcherFrame(std::size_t modeCount, const platform::Monitor& monitor);

// The highlighted row of the mode switcher.
struct ModeSwitcherSelection {
    std::int64_t index = 0;
    std::int64_t count = 0;
    friend bool operator==(const ModeSwitcherSelection&, const ModeSwitcherSelection&) = default;
    // Moves by a signed step, wrapping around at both ends; nothing happens without rows.
    void move(std::int64_t step);
};

// What a key does in the mode switcher.
enum class SwitcherKey { returnKey, keypadEnter, tab, down, up, escape, other };
struct SwitcherAction {
    enum class Kind { none, choose, record, move, close };
    Kind kind = Kind::none;
    std::int64_t step = 0;
    friend bool operator==(const SwitcherAction&, const SwitcherAction&) = default;
};
// `command` is the Control key (or Super) held with Return: record at once.
SwitcherAction switcherAction(SwitcherKey key, bool shift, bool command);

// The readiness notice: 376 × 105, 20 pixels in from the top-right corner of the work area.
platform::Rect readinessNoticeFrame(const platform::Monitor& monitor);

// What the resident recogniser is doing, from its state text, with repeats suppressed.
struct ModelReadinessNotifications {
    enum class Phase { warming, ready, failed, idle };

    Phase previous = Phase::idle;

    static Phase phase(std::string_view message, bool ready);
    // The new phase, or none when it is the one shown last.
    std::optional<Phase> transition(std::string_view message, bool ready);
};

struct ReadinessTexts {
    std::string_view title;
    std::string_view detail;
    std::optional<int> hideAfterSeconds; // none: stays until the phase changes
};
// The texts of a shown phase (not idle).
ReadinessTexts readinessTexts(ModelReadinessNotifications::Phase phase);

// The transcript copy panel: 372 × 100, centred 38 pixels above the bottom of the work area.
platform::Rect transcriptCopyFrame(const platform::Monitor& monitor);
// The first 120 user-perceived characters of a transcript, as the panel shows them.
std::string transcriptPreview(std::string_view text);

} // namespace vellorquin::floating_panels
