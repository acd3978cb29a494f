#pragma once

#include "platform/output_volume.h"

#include <memory>

namespace platform {

// Sink volumes of the PulseAudio server named by PULSE_SERVER, or the user's own (PipeWire desktops
// included). Volumes are the server's own steps (1.0 = 100 %), so a value read and written back is exact.
std::unique_ptr<OutputVolume> pulseOutputVolume();

} // namespace platform
