#include "engine/foundation/audio_format.h"

#include <charconv>
#include <cmath>

namespace corvenna {

std::string describeRate(double hertz) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, hertz).ptr;
    std::string out(text, end);
    if (std::isfinite(hertz) && out.find_first_of(".e") == std::string::npos)
        out += ".0";
    return out;
}

} // namespace corvenna
