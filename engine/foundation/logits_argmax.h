#pragma once

#include "platform/neural/multi_array.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvenna {

struct LogitsArgmax {
    // Greedy decoding: for each of the first `frames` frames of batch 0 of logits shaped [batch, frame,
    // vocabulary], the index of the largest value (the first of equal ones), scanned as stepArgmax scans: a
    // NaN never wins, and a frame of NaN or minus infinity gives 0. Throws platform::neural::ArrayError for
    // logits of fewer than three dimensions, a negative frame count, more frames than the logits hold, or an
    // empty vocabulary.
    static std::vector<int> argmaxPerFrame(const platform::neural::MultiArray& logits, std::int64_t frames);

    // The greedy choice of one frame of batch 0 of logits shaped [batch, frame, vocabulary], scanned from
    // minus infinity: only a strictly greater score wins, so ties go to the lowest index, a NaN never wins,
    // and a frame of NaN or minus infinity (or an empty vocabulary) gives 0. None when the logits are not of
    // rank 3 or hold no such frame.
    static std::optional<std::int64_t> stepArgmax(const platform::neural::MultiArray& logits,
                                                  std::int64_t frame);
};

} // namespace corvenna
