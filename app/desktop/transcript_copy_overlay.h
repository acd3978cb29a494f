#pragma once

#include <string>

namespace vellorquin {

// The floating panel with a finished transcript and a copy button.
class TranscriptCopyOverlay {
public:
    virtual ~TranscriptCopyOverlay() = default;

    // Shows the panel with the text; it hides itself 3 seconds later unless the pointer is over it.
    virtual void show(const std::string& text) = 0;
    // Hides the panel and cancels its pending dismissal.
    virtual void hide() = 0;
};

} // namespace vellorquin
