#pragma once

namespace platform {

// Whether an X server takes a connection at the DISPLAY variable's display, the connection Qt's X11 platform
// would make: opened and closed at once. False without DISPLAY, and for a display that no server serves.
bool xDisplayAnswers();

} // namespace platform
