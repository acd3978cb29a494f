#include "platform/change_observers.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace {

// One change is heard by each observer held when its turn comes: an earlier one may drop a later one (a page
// deleting the widgets that observe), drop itself, or add one, which hears from the next change on.
TEST(ChangeObservers, ARoundCallsOnlyTheObserversStillHeldAtTheirTurn) {
    ChangeObservers observers;
    std::vector<std::string> heard;
    std::shared_ptr<void> second;
    std::shared_ptr<void> third;
    std::shared_ptr<void> added;
    const std::shared_ptr<void> first = observers.add([&] {
        heard.push_back("first");
        second.reset();
        if (!added)
            added = observers.add([&] { heard.push_back("added"); });
    });
    second = observers.add([&] { heard.push_back("second"); });
    third = observers.add([&] {
        third.reset(); // its own function lives until it returns
        heard.push_back("third");
    });

    observers.notify();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(observers.held(), 2);
    observers.notify();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "third", "first", "added"}));
}

} // namespace
} // namespace platform
