#pragma once

#include <vector>

namespace corvenna {

// The Karras noise-level schedule of the StyleTTS2 diffusion sampler. The fused sampler models carry the
// schedule inside; this is the engine's public form of it.
struct StyleTTS2DiffusionSchedule {
    // numSteps + 1 levels: (a + i / (numSteps − 1) × (b − a))^rho for i < numSteps, with a = sigmaMax^(1/rho)
    // and b = sigmaMin^(1/rho), then 0. Throws std::invalid_argument for fewer than 2 steps.
    static std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);
};

} // namespace corvenna
