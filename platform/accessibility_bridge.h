#pragma once

#include "platform/window_system.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// One object of another program's accessibility tree. Two references to the same object compare equal, also
// when they were obtained separately; a program that re-creates a control gives it a new reference.
struct AccessibleElement {
    std::string bus;  // the owning program's connection on the accessibility bus
    std::string path; // the object's path on that connection
    friend bool operator==(const AccessibleElement&, const AccessibleElement&) = default;
    friend auto operator<=>(const AccessibleElement&, const AccessibleElement&) = default;
};

// Character offsets into an element's text: where the selection starts and how long it is (the caret with
// length 0 when nothing is selected).
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Texts an element may report. `role` and `subrole` use the desktop-neutral vocabulary below.
enum class AccessibleText {
    name, // what assistive technology announces: a control's label, text or accessible name
    role,
    subrole,
    roleDescription,
    description,
    identifier,
    placeholder,
    value,        // the whole text of a text control
    selectedText, // empty when nothing is selected
    address,      // the web or document address shown, from the element or its document
};

enum class AccessibleFlag {
    protectedContent, // the program marks the content as not to be read
    enabled,
    editable,
    terminal, // a terminal emulator's screen: pasting there takes Control-Shift-V
};

enum class AccessibleRelation { parent, window };

// The roles that matter for pasting; everything else reports its own role name.
namespace accessible_role {
inline constexpr const char* textField = "AXTextField";
inline constexpr const char* textArea = "AXTextArea";
inline constexpr const char* comboBox = "AXComboBox";
inline constexpr const char* secureTextField = "AXSecureTextField"; // a subrole: password fields
} // namespace accessible_role

// Reads other programs' focused text fields. Every read is synchronous with a short time-out, so an
// unresponsive program delays the caller only briefly; a read that fails or times out gives none. Password
// fields never give their text.
class AccessibilityBridge {
public:
    virtual ~AccessibilityBridge() = default;

    // Whether other programs' controls can be read at all: a display and an enabled accessibility bus.
    virtual bool isTrusted() = 0;
    // The element that has the keyboard focus in the program with this process id, when it has one.
    virtual std::optional<AccessibleElement> focusedElement(pid_t pid) = 0;

    virtual std::optional<std::string> text(const AccessibleElement& element, AccessibleText which) = 0;
    virtual std::optional<bool> flag(const AccessibleElement& element, AccessibleFlag which) = 0;
    virtual std::optional<AccessibleElement> related(const AccessibleElement& element,
                                                     AccessibleRelation which) = 0;
    virtual std::optional<TextRange> selectedTextRange(const AccessibleElement& element) = 0;
    // The element's frame on the screen; none when it has no size.
    virtual std::optional<Rect> frame(const AccessibleElement& element) = 0;
    // Whether the element's text can be written (an editable text control).
    virtual bool isValueSettable(const AccessibleElement& element) = 0;
};

} // namespace platform
