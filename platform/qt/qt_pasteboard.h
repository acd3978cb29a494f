#pragma once

#include "platform/pasteboard.h"

#include <memory>

namespace platform {

// The desktop clipboard through Qt (X11 or XWayland). The change count comes from the X server's selection
// owner notifications (XFixes) on a connection of its own, read up to date on every call, so that this
// program's writes and every other program's are counted the moment they are made. Format names are Qt's: the
// X11 text targets (UTF8_STRING, STRING, TEXT) read as "text/plain", others keep their own names. Needs a
// QGuiApplication; GUI thread only. Writes succeed only when the server has made this program the owner.
class QtPasteboard final : public Pasteboard {
public:
    // Throws platform::Error when there is no X display to watch.
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    std::int64_t changeCount() override;
    std::vector<std::string> types() override;
    std::optional<std::string> string() override;
    PasteboardContents snapshot() override;
    bool setString(const std::string& text) override;
    void restore(const PasteboardContents& contents) override;

private:
    class OwnerWatch;
    std::unique_ptr<OwnerWatch> watch_;
};

} // namespace platform
