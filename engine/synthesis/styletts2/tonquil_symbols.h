#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The Tonquil token table: 178 Unicode scalars, a token id being a scalar's position. The apostrophe occurs
// twice (174 and 176); lookups give the later position, so id 174 never occurs.
struct TonquilSymbols {
    static const std::u32string& symbols();

    // The ids of the text's scalars in order; scalars outside the table are dropped.
    static std::vector<std::int32_t> sequence(std::string_view text);
    // [0, a, 0, b, 0, …]: a blank (0) around every id; [0] for no ids.
    static std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids);
};

} // namespace corvenna
