#pragma once

#include "app/library/library_state.h"

#include <string>

namespace vellorquin {

// Tells the user in a few sentences where audio and text go with the library's current settings and
// selected mode: whether fast dictation stays on this computer, which host receives recordings, and whether
// and where recognised text is sent for formatting.
std::string dataFlowDescription(const LibraryState& library);

} // namespace vellorquin
