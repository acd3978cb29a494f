#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvenna {

// A whole base-10 number: one optional leading "+" or "-", then one or more digits and nothing else, within
// the signed 64-bit range ("+7", "007" and "-3" read; "", "+", "7 ", "7a" and "1e3" do not).
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

} // namespace corvenna
