#pragma once

namespace platform {

// Whether a compositing manager runs on the X screen (it owns the _NET_WM_CM_S<screen> selection): only
// then can a window be partly transparent. False without an X display.
bool compositingManagerRunning();

} // namespace platform
