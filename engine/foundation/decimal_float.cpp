#include "engine/foundation/decimal_float.h"

#include <charconv>
#include <system_error>

namespace corvenna {

std::optional<float> parseDecimalFloat(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) { // from_chars takes no plus sign
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    float parsed = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return negative ? -parsed : parsed;
}

} // namespace corvenna
