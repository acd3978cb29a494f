#include "engine/models/chatterbox_nano_output_capacity.h"

#include <gtest/gtest.h>
#include <optional>

namespace corvenna {
namespace {

using Capacity = ChatterboxNanoOutputCapacity;

TEST(ChatterboxNanoOutputCapacity, AcceptsExactlyTheTwoRawValues) {
    EXPECT_EQ(platform::fromString<Capacity>("standard"), Capacity::standard);
    EXPECT_EQ(platform::fromString<Capacity>("extended"), Capacity::extended);
    for (const char* text : {"Extended", " extended", "extended ", "", "STANDARD"})
        EXPECT_EQ(platform::fromString<Capacity>(text), std::nullopt) << text;
    EXPECT_EQ(platform::toString(Capacity::standard), "standard");
    EXPECT_EQ(platform::toString(Capacity::extended), "extended");
}

TEST(ChatterboxNanoOutputCapacity, BucketsDoubleFromStandardToExtended) {
    EXPECT_EQ(flowTokenBucket(Capacity::standard), 500);
    EXPECT_EQ(melFrameBucket(Capacity::standard), 1000);
    EXPECT_EQ(flowTokenBucket(Capacity::extended), 1000);
    EXPECT_EQ(melFrameBucket(Capacity::extended), 2000);
}

TEST(ChatterboxNanoOutputCapacity, BudgetLeavesRoomForPromptAndSilenceAndIsNeverNegative) {
    struct Case {
        Capacity capacity;
        std::int64_t prompt;
        std::int64_t budget;
    };
    const Case cases[] = {
        {Capacity::standard, 150, 347}, {Capacity::extended, 150, 847}, {Capacity::standard, 496, 1},
        {Capacity::standard, 497, 0},   {Capacity::standard, 498, 0},   {Capacity::standard, 5000, 0},
        {Capacity::standard, 0, 497},   {Capacity::extended, 997, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(generationBudget(c.capacity, c.prompt), c.budget) << c.prompt;
}

} // namespace
} // namespace corvenna
