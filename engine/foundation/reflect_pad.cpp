#include "engine/foundation/reflect_pad.h"

#include <algorithm>

namespace corvenna {

std::vector<float> reflectPad(std::span<const float> x, std::size_t pad) {
    const std::size_t n = x.size();
    if (n == 0)
        return std::vector<float>(2 * pad, 0.0f);
    std::vector<float> padded;
    padded.reserve(n + 2 * pad);
    for (std::size_t j = 0; j < pad; ++j)
        padded.push_back(x[std::min(n - 1, pad - j)]);
    padded.insert(padded.end(), x.begin(), x.end());
    for (std::size_t m = 0; m < pad; ++m)
        padded.push_back(n >= 2 + m ? x[n - 2 - m] : x[0]);
    return padded;
}

} // namespace corvenna
