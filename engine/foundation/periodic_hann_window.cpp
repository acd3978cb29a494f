#include "engine/foundation/periodic_hann_window.h"

#include <cmath>
#include <stdexcept>

namespace corvenna {

std::vector<float> centredPeriodicHannWindow(int winLength, int nFFT, float twoPi) {
    if (winLength < 1 || winLength > nFFT)
        throw std::invalid_argument("A Hann window needs 1 to nFFT points.");
    std::vector<float> window(static_cast<std::size_t>(nFFT), 0.0f);
    const std::size_t offset = static_cast<std::size_t>((nFFT - winLength) / 2);
    for (int i = 0; i < winLength; ++i)
        window[offset + static_cast<std::size_t>(i)] =
            0.5f * (1.0f - std::cos(static_cast<float>(i) * twoPi / static_cast<float>(winLength)));
    return window;
}

} // namespace corvenna
