#pragma once

#include <filesystem>
#include <span>
#include <vector>

namespace corvenna {

// The harmonic excitation of the bucketed decoder path, computed on the CPU: nine harmonics of the pitch
// curve with a fixed noise floor, squashed, then a 22-row short-time spectrum (11 magnitude rows, 11 phase
// rows) over 20-sample windows with a hop of 5. Its constants come from "native-source.json".
class KokoroAneV3NativeSource {
public:
    struct Parameters {
        std::vector<float> linearWeights; // 9: harmonic h at h - 1
        float linearBias = 0;
        std::vector<float> realBasis; // 11 x 20, row-major: bin x window sample
        std::vector<float> imagBasis; // 11 x 20
    };

    // Reads the JSON object with "linear_weights", "linear_bias", "real_basis" and "imag_basis". Read and
    // JSON errors pass through; wrong counts or a value that is not finite throw KokoroAneV3Error
    // invalidInput "Invalid native source parameters".
    explicit KokoroAneV3NativeSource(const std::filesystem::path& parametersFile);
    explicit KokoroAneV3NativeSource(Parameters parameters);

    const Parameters& parameters() const { return parameters_; }

    // 300 samples at 24 kHz per pitch value (Hz). Throws invalidInput "Expected 1...4000 finite F0 frames".
    std::vector<float> waveform(std::span<const float> f0) const;
    // 22 rows of count / 5 + 1 values, row after row. Throws invalidInput "Expected finite nonempty
    // waveform".
    std::vector<float> spectrum(std::span<const float> waveform) const;

private:
    Parameters parameters_;
};

} // namespace corvenna
