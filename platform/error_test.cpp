#include "platform/error.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace platform {
namespace {

TEST(Error, DescribingAFailureGivesItsMessageOrTheFallback) {
    struct Case {
        std::string name;
        std::exception_ptr failure;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"an error of the platform", std::make_exception_ptr(SystemError("open failed", 2)), "open failed"},
        {"a standard exception", std::make_exception_ptr(std::invalid_argument("bad value")), "bad value"},
        {"not an exception class", std::make_exception_ptr(42), "Unknown error."},
        {"no failure at all", nullptr, "Unknown error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(c.failure, "Unknown error."), c.expected);
    }
}

// The file a failure names is its caller's to say: the reason leaves it out of a system call's failure.
TEST(Error, TheReasonOfAFailureLeavesOutTheFileItNames) {
    EXPECT_EQ(reasonOf(SystemError("Could not write /home/ann/x.wav: No space left on device", ENOSPC)),
              "No space left on device");
    EXPECT_EQ(reasonOf(Error("Choose a smaller file.")), "Choose a smaller file.");
}

} // namespace
} // namespace platform
