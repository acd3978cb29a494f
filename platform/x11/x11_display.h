#pragma once

#include <string>

namespace platform {

// Whether an X server takes a connection at `display` (":1", "host:0.0"), the connection Qt's X11 platform
// would make: opened and closed at once. False for a display that no server serves.
bool xDisplayAnswers(const std::string& display);

} // namespace platform
