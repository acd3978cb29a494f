#include "platform/host.h"

#include <gtest/gtest.h>

namespace platform::host {
namespace {

TEST(Host, KernelIdentityAndProcessorCountsArePlausible) {
    const auto kernel = kernelIdentity();
    ASSERT_TRUE(kernel.has_value());
    EXPECT_EQ(kernel->systemName, "Linux");
    EXPECT_FALSE(kernel->release.empty());
    EXPECT_FALSE(kernel->machine.empty());
    EXPECT_GE(onlineProcessorCount(), 1U);
    EXPECT_LE(onlineProcessorCount(), configuredProcessorCount());
}

} // namespace
} // namespace platform::host
