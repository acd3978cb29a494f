#include "engine/foundation/real_fft.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvenna {

struct RealFft::Plan {
    kiss_fftr_cfg real = nullptr;    // even lengths
    kiss_fft_cfg complex = nullptr;  // odd lengths
    std::vector<kiss_fft_cpx> input; // odd lengths: the frame as complex values
    std::vector<kiss_fft_cpx> output;

    ~Plan() {
        kiss_fftr_free(real);
        kiss_fft_free(complex);
    }
};

RealFft::RealFft(int length) : length_(length), plan_(std::make_unique<Plan>()) {
    if (length < 1)
        throw std::invalid_argument("A Fourier transform needs a length of at least 1, not " +
                                    std::to_string(length) + ".");
    if (length % 2 == 0) {
        plan_->real = kiss_fftr_alloc(length, 0, nullptr, nullptr);
        if (plan_->real == nullptr)
            throw std::bad_alloc();
        plan_->output.resize(static_cast<std::size_t>(bins()));
    } else {
        plan_->complex = kiss_fft_alloc(length, 0, nullptr, nullptr);
        if (plan_->complex == nullptr)
            throw std::bad_alloc();
        plan_->input.resize(static_cast<std::size_t>(length));
        plan_->output.resize(static_cast<std::size_t>(length));
    }
}

RealFft::~RealFft() = default;

void RealFft::powerSpectrum(std::span<const float> frame, std::span<float> power) {
    if (frame.size() != static_cast<std::size_t>(length_) || power.size() != static_cast<std::size_t>(bins()))
        throw std::invalid_argument("A power spectrum of length " + std::to_string(length_) + " takes " +
                                    std::to_string(length_) + " samples and gives " + std::to_string(bins()) +
                                    " bins.");
    Plan& plan = *plan_;
    if (plan.real != nullptr) {
        kiss_fftr(plan.real, frame.data(), plan.output.data());
    } else {
        for (std::size_t i = 0; i < frame.size(); ++i)
            plan.input[i] = {frame[i], 0.0f};
        kiss_fft(plan.complex, plan.input.data(), plan.output.data());
    }
    for (std::size_t k = 0; k < power.size(); ++k) {
        const kiss_fft_cpx& x = plan.output[k];
        power[k] = x.r * x.r + x.i * x.i;
    }
}

} // namespace corvenna
