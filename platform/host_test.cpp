#include "platform/host.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <thread>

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

TEST(Host, UsableProcessorsFollowTheThreadsAffinity) {
    EXPECT_GE(usableProcessorCount(), 1U);
    EXPECT_LE(usableProcessorCount(), configuredProcessorCount());
    unsigned pinned = 0;
    std::thread([&] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
        int first = 0;
        while (!CPU_ISSET(first, &allowed))
            ++first;
        CPU_ZERO(&allowed);
        CPU_SET(first, &allowed);
        ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
        pinned = usableProcessorCount();
    }).join();
    EXPECT_EQ(pinned, 1U);
}

} // namespace
} // namespace platform::host
