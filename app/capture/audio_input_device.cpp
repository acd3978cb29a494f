#include "app/capture/audio_input_device.h"

#include "platform/locale.h"
#include "platform/pulse_audio.h"

#include <algorithm>

namespace vellorquin {

std::vector<AudioInputDevice> AudioInputDevice::available(platform::AudioCapture& capture) {
    std::vector<AudioInputDevice> devices;
    try {
        for (const auto& source : capture.inputSources())
            devices.push_back({source.name, source.description, source.index});
    } catch (const std::exception&) {
        return {};
    }
    std::ranges::stable_sort(devices, [](const AudioInputDevice& a, const AudioInputDevice& b) {
        return platform::locale::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return devices;
}

std::vector<AudioInputDevice> AudioInputDevice::available() {
    return available(*platform::pulseAudioCapture());
}

} // namespace vellorquin
