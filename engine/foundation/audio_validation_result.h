#pragma once

#include <string>
#include <vector>

namespace corvenna {

// The answer of the audio validator: whether the audio can be diarized, its length, and the problems found.
struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues; // one human-readable problem each, in the order found

    friend bool operator==(const AudioValidationResult&, const AudioValidationResult&) = default;
};

} // namespace corvenna
