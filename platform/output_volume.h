#pragma once

#include <cstdint>
#include <map>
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

// Outputs for tests, set up by hand.
class FakeOutputVolume final : public OutputVolume {
public:
    std::optional<Device> defaultDevice;
    std::map<Device, std::vector<double>> volumes;
    bool refuseWrites = false;
    int writes = 0;

    std::optional<Device> defaultOutput() override { return defaultDevice; }
    std::optional<std::vector<double>> volume(Device device) override {
        const auto found = volumes.find(device);
        return found == volumes.end() ? std::nullopt : std::optional(found->second);
    }
    bool setVolume(Device device, const std::vector<double>& channels) override {
        if (refuseWrites || !volumes.contains(device) || channels.size() != volumes[device].size())
            return false;
        ++writes;
        volumes[device] = channels;
        return true;
    }
};

} // namespace platform
