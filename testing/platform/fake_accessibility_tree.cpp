#include "testing/platform/fake_accessibility_tree.h"

namespace platform {

AccessibleElement FakeAccessibilityTree::add(Node node) {
    AccessibleElement element{":1.fake", "/org/a11y/fake/" + std::to_string(next_++)};
    nodes_.emplace(element, std::move(node));
    return element;
}

AccessibleElement FakeAccessibilityTree::recreate(const AccessibleElement& element) {
    Node copy = nodes_.at(element);
    nodes_.erase(element);
    const AccessibleElement fresh = add(std::move(copy));
    for (auto& [pid, focused] : focus) {
        if (focused == element)
            focused = fresh;
    }
    return fresh;
}

const FakeAccessibilityTree::Node* FakeAccessibilityTree::find(const AccessibleElement& element) const {
    const auto found = nodes_.find(element);
    return found == nodes_.end() ? nullptr : &found->second;
}

std::optional<AccessibleElement> FakeAccessibilityTree::focusedElement(pid_t pid) {
    const auto found = focus.find(pid);
    if (found == focus.end() || find(found->second) == nullptr)
        return std::nullopt;
    return found->second;
}

std::optional<std::string> FakeAccessibilityTree::text(const AccessibleElement& element,
                                                       AccessibleText which) {
    textReads.emplace_back(element, which);
    const Node* node = find(element);
    if (node == nullptr)
        return std::nullopt;
    const auto found = node->texts.find(which);
    return found == node->texts.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::optional<bool> FakeAccessibilityTree::flag(const AccessibleElement& element, AccessibleFlag which) {
    const Node* node = find(element);
    if (node == nullptr)
        return std::nullopt;
    const auto found = node->flags.find(which);
    return found == node->flags.end() ? std::nullopt : std::optional<bool>(found->second);
}

std::optional<AccessibleElement> FakeAccessibilityTree::related(const AccessibleElement& element,
                                                                AccessibleRelation which) {
    const Node* node = find(element);
    if (node == nullptr)
        return std::nullopt;
    return which == AccessibleRelation::parent ? node->parent : node->window;
}

std::optional<TextRange> FakeAccessibilityTree::selectedTextRange(const AccessibleElement& element) {
    const Node* node = find(element);
    return node == nullptr ? std::nullopt : node->selection;
}

std::optional<Rect> FakeAccessibilityTree::frame(const AccessibleElement& element) {
    const Node* node = find(element);
    return node == nullptr ? std::nullopt : node->frame;
}

bool FakeAccessibilityTree::isValueSettable(const AccessibleElement& element) {
    const Node* node = find(element);
    return node != nullptr && node->valueSettable;
}

} // namespace platform
