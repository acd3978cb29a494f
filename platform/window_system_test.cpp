#include "platform/window_system.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WindowSystem, DisplayOrderPutsThePrimaryMonitorFirstThenLeftToRight) {
    const Monitor left{"left", {0, 0, 1280, 1024}, {}, false},
        middle{"middle", {1280, 0, 1920, 1080}, {}, true}, right{"right", {3200, 0, 1280, 1024}, {}, false},
        below{"below", {0, 1024, 1280, 1024}, {}, false};
    struct Case {
        std::vector<Monitor> given, expected;
    };
    const Case cases[] = {
        {{right, left, middle}, {middle, left, right}},
        {{below, left}, {left, below}},
        {{right, left}, {left, right}},
        {{left}, {left}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inDisplayOrder(c.given), c.expected);
}

} // namespace
} // namespace platform
