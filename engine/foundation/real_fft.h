#pragma once

#include <memory>
#include <span>

namespace corvenna {

// The forward discrete Fourier transform of real frames of one length, over KissFFT (any length; even
// lengths take the faster real-input path). The plan and the transform's output buffer are made once;
// transforms allocate nothing. Not safe for concurrent calls on one object.
class RealFft {
public:
    // Throws std::invalid_argument for a length below 1.
    explicit RealFft(int length);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int length() const { return length_; }
    int bins() const { return length_ / 2 + 1; }

    // power[k] = |X[k]|² for k = 0 … length/2, where X is the DFT of `frame` (length values).
    // Throws std::invalid_argument when the spans have other sizes.
    void powerSpectrum(std::span<const float> frame, std::span<float> power);

private:
    struct Plan;
    int length_;
    std::unique_ptr<Plan> plan_;
};

} // namespace corvenna
