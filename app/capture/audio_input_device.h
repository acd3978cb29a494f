#pragma once

#include "platform/audio_capture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vellorquin {

// An input device the user can choose for dictation and meetings.
struct AudioInputDevice {
    std::string id;             // the sound server's name of the device; what the settings store
    std::string name;           // the display name
    std::uint32_t deviceID = 0; // the server's object index, valid while the server runs

    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;

    // The current input devices (never monitors of an output), sorted by name in the user's locale ignoring
    // letter case; equal names keep the server's order. Empty when the list cannot be read; never throws.
    static std::vector<AudioInputDevice> available(platform::AudioCapture& capture);
    static std::vector<AudioInputDevice> available(); // from the user's sound server
};

} // namespace vellorquin
