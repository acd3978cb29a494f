#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvenna {

// The answer of one scoring call.
struct KestrovaFormsResult {
    std::int64_t selectedIndex = 0; // in the caller's list
    std::string selectedOption;     // exactly as the caller gave it, not cut
    std::vector<float> probabilities;
    std::vector<float> rawProbabilities;
    std::vector<float> logits;
    bool contextWasTruncated = false;
    std::vector<std::int64_t> truncatedOptionIndices;
};

} // namespace corvenna
