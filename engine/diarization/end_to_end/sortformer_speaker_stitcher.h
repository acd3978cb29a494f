#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// Maps the speaker columns of a new Sortformer window onto the speakers already placed, from the frames the
// window shares with them: every assignment is tried (N! of them) and the one under which both blocks agree
// most wins. Stateless.
struct SortformerSpeakerStitcher {
    // global: the merged probabilities of the overlap frames, window: the window's probabilities of the same
    // frames, both frame-major with numSpeakers values per frame. Entry k of the answer is the file speaker
    // that window speaker k becomes; the identity when the blocks cannot be compared (no frames, too few
    // values). Ties go to the assignment met first, the identity first of all; NaN never wins.
    static std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window,
                                               std::int64_t frames, std::int64_t numSpeakers);
};

} // namespace corvenna
