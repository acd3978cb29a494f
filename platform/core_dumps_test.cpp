#include "platform/core_dumps.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace platform {
namespace {

rlimit coreLimit() {
    rlimit limit{};
    EXPECT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
    return limit;
}

// Kept out, then let back with the limit the user had chosen, also after being kept out twice.
TEST(CoreDumps, AreLetBackWithTheLimitTheProcessHad) {
    const rlimit original = coreLimit();
    if (original.rlim_max == 0)
        GTEST_SKIP() << "core dumps are off for good here";
    const rlimit chosen{std::min<rlim_t>(original.rlim_max, 1 << 20), original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &chosen), 0);
    ASSERT_TRUE(core_dumps::allowed());

    core_dumps::keepOut(true);
    core_dumps::keepOut(true);
    EXPECT_FALSE(core_dumps::allowed());
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
    EXPECT_EQ(coreLimit().rlim_cur, 0u) << "inherited by the programs it starts";
    EXPECT_EQ(coreLimit().rlim_max, chosen.rlim_max);

    core_dumps::keepOut(false);
    EXPECT_TRUE(core_dumps::allowed());
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1);
    EXPECT_EQ(coreLimit().rlim_cur, chosen.rlim_cur);
    ::setrlimit(RLIMIT_CORE, &original);
}

} // namespace
} // namespace platform
