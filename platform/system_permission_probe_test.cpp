#include "platform/system_permission_probe.h"
#include "testing/pulse_server.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SystemPermissionProbe, SeesTheSoundServerAndItsOutputMonitor) {
    testing_support::ScopedEnv display("DISPLAY", nullptr);
    {
        testing_support::TempDir nowhere;
        testing_support::ScopedEnv server("PULSE_SERVER",
                                          ("unix:" + (nowhere / "no-server").string()).c_str());
        const PermissionStatus status = SystemPermissionProbe().read();
        EXPECT_FALSE(status.microphone);
        EXPECT_FALSE(status.screen);
        EXPECT_FALSE(status.accessibility); // no display
    }
    testing_support::PulseServer server;
    const PermissionStatus status = SystemPermissionProbe().read();
    EXPECT_TRUE(status.microphone);
    EXPECT_TRUE(status.screen); // the default output is a null sink, which has a monitor
    EXPECT_FALSE(status.accessibility);
}

} // namespace
} // namespace platform
