#include "testing/killed_at_call.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <sys/resource.h>

namespace testing_support {
namespace {

// The descriptors this process has open (the listing's own left out).
std::set<int> openDescriptors() {
    std::set<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open.insert(std::stoi(entry.path().filename().string()));
    std::set<int> stillOpen;
    for (const int fd : open)
        if (::fcntl(fd, F_GETFD) >= 0)
            stillOpen.insert(fd);
    return stillOpen;
}

RunAtCall runTrue(const TempDir& dir, const std::filesystem::path& output) {
    return runStoppedAtCall("/bin/true", {}, dir / "log", output, {PathCall::unlink},
                            [](const FileStep&) { return false; }, 1,
                            {[](pid_t) { return true; }, [] { return true; }});
}

// A run that cannot be prepared leaves nothing of it open: the log when the output cannot be opened, both
// when no descriptor is left for the channel to the program.
TEST(KilledAtCall, ARunThatCannotBePreparedLeavesNoDescriptorOpen) {
    TempDir dir;
    const std::set<int> before = openDescriptors();
    EXPECT_THROW(runTrue(dir, dir / "no such folder" / "output"), std::runtime_error);
    EXPECT_EQ(openDescriptors(), before) << "the log is closed again";

    // The log and the output take the last two descriptors below the limit.
    int free = 0;
    for (int found = 0; found < 2; ++free)
        if (!before.contains(free))
            ++found;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    bool refused = false;
    try {
        runTrue(dir, dir / "output");
    } catch (const std::runtime_error&) {
        refused = true;
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(refused) << "no descriptor left for the channel";
    EXPECT_EQ(openDescriptors(), before) << "the log and the output are closed again";

    const RunAtCall ran = runTrue(dir, dir / "output");
    EXPECT_FALSE(ran.reached);
    EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0);
    EXPECT_EQ(openDescriptors(), before) << "nor does a run that ends";
}

} // namespace
} // namespace testing_support
