#include "engine/foundation/number_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace corvenna::number_text {
namespace {

template <class T> std::string shortestText(T value, T exponentFrom) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char text[64];
    const T magnitude = std::fabs(value);
    if (magnitude != 0 && (magnitude < T(1e-4) || magnitude >= exponentFrom)) {
        // "1.5e-05": the digits of the shortest scientific form, with a signed exponent of two digits at
        // least.
        const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
        std::string result(text, end);
        const auto at = result.find('e');
        std::string exponent = result.substr(at + 1);
        const char sign = exponent.front() == '-' ? '-' : '+';
        if (exponent.front() == '-' || exponent.front() == '+')
            exponent.erase(0, 1);
        while (exponent.size() > 2 && exponent.front() == '0')
            exponent.erase(0, 1);
        if (exponent.size() < 2)
            exponent.insert(0, "0");
        return result.substr(0, at) + "e" + sign + exponent;
    }
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    std::string result(text, end);
    if (result.find('.') == std::string::npos)
        result += ".0";
    return result;
}

} // namespace

std::string shortest(double value) {
    return shortestText(value, 9007199254740992.0);
}

std::string shortest(float value) {
    return shortestText(value, 16777216.0f);
}

std::string fixed(double value, int decimals) {
    char text[512]; // the largest double has 309 integer digits
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

} // namespace corvenna::number_text
