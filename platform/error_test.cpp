#include "platform/error.h"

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

} // namespace
} // namespace platform
