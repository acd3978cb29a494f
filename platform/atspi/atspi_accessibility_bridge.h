#pragma once

#include "platform/accessibility_bridge.h"

#include <chrono>

namespace platform {

// Other programs' controls through AT-SPI, the desktop's accessibility bus. The focused element comes from
// focus events that a tracker collects from the moment a call first finds the bus answering, which making the
// first bridge tries (AT-SPI can tell what gained the focus but not what has it now): a program whose focus
// has not moved since then reports none. A field
// that lost the focus is given kCallTimeout to take it back: GTK programs drop it while another program holds
// the keyboard for a moment. Each read waits at most kCallTimeout for the program to answer. AT-SPI roles are
// told in the neutral vocabulary of accessible_role: entries and password text are text fields (password text
// with the secure subrole), text is an area when multi-line and a field otherwise, combo boxes stay combo
// boxes, and editable web documents and terminals are text areas (a terminal also reports the terminal flag).
// Safe to call from any thread; calls are serialised on the bus connection's own thread.
class AtspiAccessibilityBridge final : public AccessibilityBridge {
public:
    static constexpr std::chrono::milliseconds kCallTimeout{300};

    AtspiAccessibilityBridge();
    ~AtspiAccessibilityBridge() override;

    bool isTrusted() override;
    std::optional<AccessibleElement> focusedElement(pid_t pid) override;
    std::optional<std::string> text(const AccessibleElement& element, AccessibleText which) override;
    std::optional<bool> flag(const AccessibleElement& element, AccessibleFlag which) override;
    std::optional<AccessibleElement> related(const AccessibleElement& element,
                                             AccessibleRelation which) override;
    std::optional<TextRange> selectedTextRange(const AccessibleElement& element) override;
    std::optional<Rect> frame(const AccessibleElement& element) override;
    bool isValueSettable(const AccessibleElement& element) override;
};

} // namespace platform
