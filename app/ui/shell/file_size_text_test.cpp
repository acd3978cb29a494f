#include "app/ui/shell/file_size_text.h"

#include <gtest/gtest.h>

namespace vellorquin::ui {
namespace {

TEST(FileSizeText, UsesDecimalUnitsWithTheirFractionDigitsAndDropsTrailingZeros) {
    struct Case {
        std::int64_t bytes;
        const char* expected;
    } cases[] = {
        {0, "0 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {77'691, "78 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {77'691'713, "77.7 MB"},
        {147'951'465, "148 MB"},
        {487'601'967, "487.6 MB"},
        {999'960'000, "1 GB"},
        {1'533'763'059, "1.53 GB"},
        {1'500'000'000, "1.5 GB"},
        {2'000'000'000'000, "2 TB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileSizeText(c.bytes, QLocale::c()).toStdString(), c.expected) << c.bytes;
}

TEST(FileSizeText, WritesTheNumberInTheLocale) {
    EXPECT_EQ(fileSizeText(77'691'713, QLocale(QLocale::German)).toStdString(), "77,7 MB");
    EXPECT_EQ(fileSizeText(1'533'763'059, QLocale(QLocale::French)).toStdString(), "1,53 GB");
}

} // namespace
} // namespace vellorquin::ui
