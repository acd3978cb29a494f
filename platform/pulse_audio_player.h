#pragma once

#include "platform/audio_player.h"

// Playback through PulseAudio (it serves PipeWire desktops too).
namespace platform {

// Players on the default output, each with a connection of its own. The file is decoded while it plays, so a
// long recording costs no memory. While an output recording of this process runs (pulseAudioCapture()), these
// players are muted: the application's own sounds never reach the output being recorded.
AudioPlayerFactory pulseAudioPlayerFactory();

} // namespace platform
