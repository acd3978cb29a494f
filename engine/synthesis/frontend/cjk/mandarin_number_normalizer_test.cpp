#include "engine/synthesis/frontend/cjk/mandarin_number_normalizer.h"

#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

TEST(MandarinNumberNormalizer, RewritesEveryKindOfNumber) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"你好，世界", "你好，世界"},
        {"2024年3月5号", "二零二四年三月五日"},
        {"2024-03-05", "二零二四年三月五日"},
        {"2024/3/5", "二零二四年三月五日"},
        {"2024年12月", "二零二四年十二月"},
        {"1999年", "一九九九年"},
        {"10:05", "十点五分"},
        {"09:30:15", "九点三十分十五秒"},
        {"12:00", "十二点零分"},
        {"25:61", "二十五点六十一分"},
        {"¥12.50", "十二点五元"},
        {"￥3", "三元"},
        {"$3", "三美元"},
        {"€0.5", "零点五欧元"},
        {"£100", "一百英镑"},
        {"50%", "百分之五十"},
        {"12.5%", "百分之十二点五"},
        {"3/4", "四分之三"},
        {"12/25", "二十五分之十二"},
        {"3.14", "三点一四"},
        {"3.0", "三"},
        {"10.05", "十点零五"},
        {"1.2.3", "一点二.三"},
        {"0", "零"},
        {"10", "十"},
        {"15", "十五"},
        {"20", "二十"},
        {"101", "一百零一"},
        {"110", "一百一十"},
        {"1001", "一千零一"},
        {"1010", "一千零一十"},
        {"2000", "二千"},
        {"10010", "一万零一十"},
        {"100100", "十万零一百"},
        {"110000", "十一万"},
        {"100100000", "一亿零一十万"},
        {"12345", "一万二千三百四十五"},
        {"1000000000000", "一兆"},
        {"9999999999999999", "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九"},
        {"10000000000000000", "一零零零零零零零零零零零零零零零零"},
        {"12345678901234567890", "12345678901234567890"},
        {"007", "七"},
        {"13812345678", "一百三十八亿一千二百三十四万五千六百七十八"},
        {"$1,000", "一美元,零"},
        {"3/5/2024", "五分之三/二千零二十四"},
        {"-5", "-五"},
        {"我有3个苹果", "我有三个苹果"},
        {"\uFF13\uFF14", "\uFF13\uFF14"}, // full-width digits match but do not parse as integers
        {"\uFF13.\uFF14", "三点四"},      // the decimal rule spells them digit by digit
        {"12345678901234567890.5", "一二三四五六七八九零一二三四五六七八九零点五"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MandarinNumberNormalizer::normalize(c.input), c.expected) << c.input;
}

TEST(MandarinNumberNormalizer, CardinalsDecimalsAndDigits) {
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(-15), "负十五");
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(std::numeric_limits<std::int64_t>::max()),
              "九二二三三七二零三六八五四七七五八零七");
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(std::numeric_limits<std::int64_t>::min()),
              "负九二二三三七二零三六八五四七七五八零八");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("0.00"), "零");
    EXPECT_EQ(MandarinNumberNormalizer::decimal(".5"), "点五");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("7."), "七");
    EXPECT_EQ(MandarinNumberNormalizer::digitString("1-2.五x\u0667"), "一负二点五七");
    EXPECT_EQ(MandarinNumberNormalizer::digitString("\u00BD"), "");
}

} // namespace
} // namespace corvenna
