#pragma once

#include "platform/accessibility_bridge.h"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace platform {

// A scripted accessibility tree for tests. Elements are made with add() and changed through node().
class FakeAccessibilityTree final : public AccessibilityBridge {
public:
    struct Node {
        std::map<AccessibleText, std::string> texts{};
        std::map<AccessibleFlag, bool> flags{};
        std::optional<AccessibleElement> parent{};
        std::optional<AccessibleElement> window{};
        std::optional<TextRange> selection{};
        std::optional<Rect> frame{};
        bool valueSettable = false;
    };

    bool trusted = true;
    std::map<pid_t, AccessibleElement> focus;
    // Every text read, in order (to check what was never read).
    std::vector<std::pair<AccessibleElement, AccessibleText>> textReads;

    AccessibleElement add(Node node);
    Node& node(const AccessibleElement& element) { return nodes_.at(element); }
    // Gives the element's node a new identity, as a program does when it re-creates a control.
    AccessibleElement recreate(const AccessibleElement& element);

    bool isTrusted() override { return trusted; }
    std::optional<AccessibleElement> focusedElement(pid_t pid) override;
    std::optional<std::string> text(const AccessibleElement& element, AccessibleText which) override;
    std::optional<bool> flag(const AccessibleElement& element, AccessibleFlag which) override;
    std::optional<AccessibleElement> related(const AccessibleElement& element,
                                             AccessibleRelation which) override;
    std::optional<TextRange> selectedTextRange(const AccessibleElement& element) override;
    std::optional<Rect> frame(const AccessibleElement& element) override;
    bool isValueSettable(const AccessibleElement& element) override;

private:
    const Node* find(const AccessibleElement& element) const;
    std::map<AccessibleElement, Node> nodes_;
    int next_ = 1;
};

} // namespace platform
