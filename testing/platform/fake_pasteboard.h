#pragma once

#include "platform/pasteboard.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// An in-memory clipboard for tests; other programs' writes are played with otherProgramWrites().
class FakePasteboard final : public Pasteboard {
public:
    std::int64_t changeCount() override { return count_; }
    std::vector<std::string> types() override;
    std::optional<std::string> string() override;
    PasteboardContents snapshot() override { return contents_; }
    bool setString(const std::string& text) override;
    void restore(const PasteboardContents& contents) override;

    void otherProgramWrites(PasteboardContents contents);
    const PasteboardContents& contents() const { return contents_; }
    int stringReads = 0;
    bool refuseWrites = false;

private:
    PasteboardContents contents_;
    std::int64_t count_ = 0;
};

} // namespace platform
