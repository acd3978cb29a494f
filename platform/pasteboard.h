#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// What the clipboard held: every format its owner offered, with the bytes of each, in the owner's order.
struct PasteboardContents {
    std::vector<std::pair<std::string, std::string>> formats;
    bool empty() const { return formats.empty(); }
    friend bool operator==(const PasteboardContents&, const PasteboardContents&) = default;
};

// The desktop's clipboard (the one that Control-V pastes from). Main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Grows whenever any program, this one included, takes the clipboard or its owner lets it go: equal
    // counts mean nobody has written in between.
    virtual std::int64_t changeCount() = 0;
    // The names of the formats on offer (empty when the clipboard is empty).
    virtual std::vector<std::string> types() = 0;
    // The plain text on offer; none when there is none.
    virtual std::optional<std::string> string() = 0;
    // Every format with its bytes; formats whose bytes cannot be read are left out.
    virtual PasteboardContents snapshot() = 0;
    // Replaces the contents with plain text; false when the clipboard could not be taken.
    virtual bool setString(const std::string& text) = 0;
    // Replaces the contents with the formats of a snapshot; empty contents empty the clipboard.
    virtual void restore(const PasteboardContents& contents) = 0;
};

} // namespace platform
