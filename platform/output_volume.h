#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// The volume of the sound outputs, per channel, where 1.0 is an output's nominal full volume and values
// above 1 amplify. Main thread only; calls are synchronous and every failure reads as none or false.
class OutputVolume {
public:
    using Device = std::uint32_t;

    virtual ~OutputVolume() = default;

    // The output that sounds play on by default.
    virtual std::optional<Device> defaultOutput() = 0;
    virtual std::optional<std::vector<double>> volume(Device device) = 0;
    // One value per channel, as volume() gives them.
    virtual bool setVolume(Device device, const std::vector<double>& channels) = 0;
};

} // namespace platform
