#pragma once

#include <string>
#include <string_view>

// Decimal digits read out in hiragana, grouped by 万 and 億 with the sound changes of the hundreds and
// thousands (さんびゃく, いっせん ...).
namespace corvenna::JapaneseNumberReader {

// Commas are dropped; up to nine digits are read as one number (leading zeros removed), ten or more digit by
// digit. Never contains a space; empty for an empty input.
std::string hiragana(std::string_view digits);

} // namespace corvenna::JapaneseNumberReader
