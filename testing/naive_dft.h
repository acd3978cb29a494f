#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace testing_support {

// |X[k]|² for k = 0 … n/2 by the defining sum, in double precision: the slow reference the fast transforms
// are checked against. Samples of either float or double.
template <class Sample> std::vector<double> naivePowerSpectrum(const std::vector<Sample>& frame) {
    const std::size_t n = frame.size();
    std::vector<double> power(n / 2 + 1);
    for (std::size_t k = 0; k < power.size(); ++k) {
        double re = 0, im = 0;
        for (std::size_t t = 0; t < n; ++t) {
            const double angle = -2 * M_PI * static_cast<double>(k * t % n) / static_cast<double>(n);
            re += frame[t] * std::cos(angle);
            im += frame[t] * std::sin(angle);
        }
        power[k] = re * re + im * im;
    }
    return power;
}

} // namespace testing_support
