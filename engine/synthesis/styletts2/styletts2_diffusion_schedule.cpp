#include "engine/synthesis/styletts2/styletts2_diffusion_schedule.h"

#include <cmath>
#include <stdexcept>

namespace corvenna {

std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int numSteps, double sigmaMin, double sigmaMax,
                                                             double rho) {
    if (numSteps < 2)
        throw std::invalid_argument("A Karras schedule needs at least 2 steps.");
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    std::vector<double> sigmas;
    sigmas.reserve(static_cast<std::size_t>(numSteps) + 1);
    for (int i = 0; i < numSteps; ++i)
        sigmas.push_back(std::pow(a + (static_cast<double>(i) / (numSteps - 1)) * (b - a), rho));
    sigmas.push_back(0.0);
    return sigmas;
}

} // namespace corvenna
