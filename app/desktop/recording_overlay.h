#pragma once

#include "app/library/recording_overlay_style.h"

#include <string>

namespace vellorquin {

// The floating recording indicator.
class RecordingOverlay {
public:
    virtual ~RecordingOverlay() = default;

    // Shows or updates the indicator with a text and an input level; the style `none` hides it.
    virtual void show(const std::string& text, float level, RecordingOverlayStyle style) = 0;
    // Shows a message (why a dictation failed) in place of the recording's status: a warning sign, no level
    // and no hint, with room for a few lines; the style `none` hides it. The next show() returns to the
    // status.
    virtual void showMessage(const std::string& text, RecordingOverlayStyle style) = 0;
    // Orders out the indicator's panel when one exists.
    virtual void hidePanel() = 0;
};

} // namespace vellorquin
