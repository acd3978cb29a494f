#include "testing/platform/fake_pasteboard.h"

namespace platform {

std::vector<std::string> FakePasteboard::types() {
    std::vector<std::string> names;
    for (const auto& [type, bytes] : contents_.formats)
        names.push_back(type);
    return names;
}

std::optional<std::string> FakePasteboard::string() {
    ++stringReads;
    for (const auto& [type, bytes] : contents_.formats) {
        if (type == "text/plain" || type == "UTF8_STRING" || type == "text/plain;charset=utf-8")
            return bytes;
    }
    return std::nullopt;
}

bool FakePasteboard::setString(const std::string& text) {
    if (refuseWrites)
        return false;
    contents_ = PasteboardContents{{{"text/plain", text}}};
    ++count_;
    return true;
}

void FakePasteboard::restore(const PasteboardContents& contents) {
    contents_ = contents;
    ++count_;
}

void FakePasteboard::otherProgramWrites(PasteboardContents contents) {
    contents_ = std::move(contents);
    ++count_;
}

} // namespace platform
