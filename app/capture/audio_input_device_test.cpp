#include "app/capture/audio_input_device.h"
#include "platform/pulse_audio.h"
#include "testing/platform/fake_audio_capture.h"
#include "testing/pulse_server.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

TEST(AudioInputDevice, SortsByNameIgnoringCaseKeepingTheServersOrderForEqualNames) {
    testing_support::ScopedEnv locale("LC_ALL", "en_US.UTF-8");
    platform::FakeAudioCapture capture;
    capture.sources = {{"usb-2", "USB Microphone", 7},
                       {"builtin", "Built-in microphone", 1},
                       {"usb-1", "usb microphone", 3},
                       {"accented", "Écouteurs", 9},
                       {"zed", "Zoom H2", 4}};
    const auto devices = AudioInputDevice::available(capture);
    std::vector<std::string> ids;
    for (const auto& device : devices)
        ids.push_back(device.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"builtin", "accented", "usb-2", "usb-1", "zed"}));
    EXPECT_EQ(devices[0], (AudioInputDevice{"builtin", "Built-in microphone", 1}));
}

TEST(AudioInputDevice, AListThatCannotBeReadIsEmpty) {
    platform::FakeAudioCapture capture;
    capture.sources = {{"builtin", "Built-in microphone", 1}};
    capture.listingFails = true;
    EXPECT_TRUE(AudioInputDevice::available(capture).empty());
}

TEST(AudioInputDevice, ListsTheServersInputsButNoMonitors) {
    testing_support::PulseServer server;
    const auto devices = AudioInputDevice::available();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "another input");
    EXPECT_EQ(devices[0].id, testing_support::PulseServer::kLineIn);
    EXPECT_EQ(devices[1].name, "Test microphone");
}

} // namespace
} // namespace vellorquin
