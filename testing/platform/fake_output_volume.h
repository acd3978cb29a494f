#pragma once

#include "platform/output_volume.h"

#include <map>
#include <optional>
#include <vector>

namespace platform {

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
