#pragma once

#include "platform/audio_capture.h"

#include <memory>

// Recording through PulseAudio (it serves PipeWire desktops too, through their PulseAudio server).
namespace platform {

// Recording from the server named by PULSE_SERVER, or the user's own server. Each listing and recording has
// a connection and a thread of its own, so a slow or vanished server affects only the operation that uses it.
std::shared_ptr<AudioCapture> pulseAudioCapture();

} // namespace platform
