#pragma once

namespace vellorquin {

// The floating panel with a finished transcript and a copy button.
class TranscriptCopyOverlay {
public:
    virtual ~TranscriptCopyOverlay() = default;

    // Hides the panel and cancels its pending dismissal.
    virtual void hide() = 0;
};

} // namespace vellorquin
