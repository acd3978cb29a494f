#include "platform/number_spell_out.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(NumberSpellOut, GivesTheCldrEnglishCardinalWords) {
    struct Case {
        std::int64_t value;
        const char* words;
    };
    const Case cases[] = {
        {0, "zero"},
        {7, "seven"},
        {21, "twenty-one"},
        {105, "one hundred five"},
        {1234, "one thousand two hundred thirty-four"},
        {-7, "minus seven"},
        {2100, "two thousand one hundred"},
        {1000000, "one million"},
        {999999999999999999, "nine hundred ninety-nine quadrillion nine hundred ninety-nine trillion nine "
                             "hundred ninety-nine billion nine hundred ninety-nine million nine hundred "
                             "ninety-nine thousand nine hundred ninety-nine"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spelledOutInEnglish(c.value), c.words) << c.value;
}

TEST(NumberSpellOut, GivesGroupedDigitsFromTenToTheEighteenth) {
    EXPECT_EQ(spelledOutInEnglish(1000000000000000000), "1,000,000,000,000,000,000");
    EXPECT_EQ(spelledOutInEnglish(std::numeric_limits<std::int64_t>::max()), "9,223,372,036,854,775,807");
    // The smallest value has no positive counterpart; the rules write it as plain digits with its sign.
    EXPECT_EQ(spelledOutInEnglish(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(NumberSpellOut, ThreadsGiveTheSameWords) {
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] {
            std::string all;
            for (std::int64_t n = 0; n < 500; ++n)
                all += spelledOutInEnglish(n * 37) + "|";
            results[i] = all;
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, results[0]);
}

} // namespace
} // namespace platform
