#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// A checked prediction of the classifier over the options actually given. The choice and the probabilities
// come from the logits alone; the model's own probabilities are only checked and passed on.
struct KestrovaFormsOutput {
    std::int64_t selectedIndex = 0;      // the largest probability; the lowest index on a tie
    std::vector<float> logits;           // one per option
    std::vector<float> probabilities;    // softmax of those logits, computed in 64-bit
    std::vector<float> rawProbabilities; // the model's probabilities of the options

    // Checks, in order, each failure KestrovaFormsError::invalidOutput: 2...32 options and 32 values in each
    // vector ("Unexpected output size"); every value finite ("Model outputs contain a nonfinite value");
    // probabilities within 0...1 ("Probabilities must be between zero and one"); nothing but zero in the
    // unused slots ("Padded options received probability mass").
    KestrovaFormsOutput(std::span<const float> logits, std::span<const float> rawProbabilities,
                        std::int64_t optionCount);
};

} // namespace corvenna
