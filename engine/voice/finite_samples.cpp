#include "engine/voice/finite_samples.h"

#include "engine/foundation/number_text.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace corvenna {

void requireFiniteSamples(std::span<const float> samples, std::string_view label) {
    const auto bad =
        std::find_if(samples.begin(), samples.end(), [](float sample) { return !std::isfinite(sample); });
    if (bad == samples.end())
        return;
    throw std::invalid_argument(std::string(label) + " " + std::to_string(bad - samples.begin()) + " is " +
                                number_text::shortest(*bad) + "; audio samples must be finite");
}

} // namespace corvenna
