#pragma once

namespace platform {

// Waits until the X server has carried out every request Qt has sent it so far (a window shown, hidden or
// moved). A request that another connection makes afterwards, as to the window manager, then comes after
// them: the server does not keep the order of requests that arrive on different connections. Returns at once
// on a platform other than X11.
void settleQtWindowRequests();

} // namespace platform
