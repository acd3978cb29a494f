#pragma once

#include "platform/neural/multi_array.h"

#include <cstdint>
#include <vector>

namespace corvenna {

struct LogitsArgmax {
    // Greedy decoding: for each of the first `frames` frames of batch 0 of logits shaped [batch, frame,
    // vocabulary], the index of the largest value (the first of equal ones). Throws
    // platform::neural::ArrayError for logits of fewer than three dimensions, a negative frame count, more
    // frames than the logits hold, or an empty vocabulary.
    static std::vector<int> argmaxPerFrame(const platform::neural::MultiArray& logits, std::int64_t frames);
};

} // namespace corvenna
