#pragma once

#include "platform/pasteboard.h"

#include <memory>

namespace platform {

// The desktop clipboard through Qt. On Qt's X11 platform (X11 or XWayland) the change count comes from the X
// server's selection owner notifications (XFixes) on a connection of its own, read up to date on every call,
// so that this program's writes and every other program's are counted the moment they are made; writes
// succeed only when the server has made this program the owner. On Qt's other platforms (a Wayland session
// without XWayland) it counts Qt's own change notices, which arrive with the event loop, and a write succeeds
// when the clipboard then offers the text. Format names are Qt's: the X11 text targets (UTF8_STRING, STRING,
// TEXT) read as "text/plain", others keep their own names. Needs a QGuiApplication; GUI thread only.
class QtPasteboard final : public Pasteboard {
public:
    // Throws platform::Error on Qt's X11 platform when the X server cannot report clipboard changes.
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
    class NoticeCounter;
    std::unique_ptr<OwnerWatch> watch_;      // on Qt's X11 platform
    std::unique_ptr<NoticeCounter> notices_; // elsewhere
};

} // namespace platform
