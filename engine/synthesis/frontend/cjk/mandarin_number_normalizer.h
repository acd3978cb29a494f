#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Digits in Chinese text written as Chinese number words: dates, clock times, currency amounts, percentages,
// fractions, decimals and plain integers, by fourteen rewrite rules applied in order. Never fails; text that
// no rule matches comes back unchanged.
namespace corvenna::MandarinNumberNormalizer {

std::string normalize(std::string_view text);

// 12345 → 一万二千三百四十五; 0 → 零; negatives take 负; 10^16 and beyond are read digit by digit.
std::string cardinal(std::int64_t value);
// "12.50" → 十二点五: the integer part as a cardinal (digit by digit when it does not fit 64 bits), the
// fraction digit by digit without trailing zeros.
std::string decimal(std::string_view numeral);
// Each digit (of any script, and numerals such as 五) as its word, "-" as 负, "." as 点; anything else
// dropped.
std::string digitString(std::string_view text);

} // namespace corvenna::MandarinNumberNormalizer
