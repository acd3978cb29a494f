#include "engine/diarization/end_to_end/sortformer_speaker_stitcher.h"

#include <functional>
#include <limits>
#include <numeric>
#include <utility>

namespace corvenna {
namespace {

// Every permutation of values[depth…], each handed to `visit`: the array unchanged first, then with the
// element at depth swapped for each later one in turn.
void permute(std::vector<std::int64_t>& values, std::size_t depth,
             const std::function<void(const std::vector<std::int64_t>&)>& visit) {
    if (depth == values.size()) {
        visit(values);
        return;
    }
    for (std::size_t i = 0; i < values.size() - depth; ++i) {
        if (i == 0) {
            permute(values, depth + 1, visit);
            continue;
        }
        std::swap(values[depth], values[depth + i]);
        permute(values, depth + 1, visit);
        std::swap(values[depth], values[depth + i]);
    }
}

} // namespace

std::vector<std::int64_t> SortformerSpeakerStitcher::alignment(std::span<const float> global,
                                                               std::span<const float> window,
                                                               std::int64_t frames,
                                                               std::int64_t numSpeakers) {
    if (numSpeakers <= 0)
        return {};
    const auto n = static_cast<std::size_t>(numSpeakers);
    std::vector<std::int64_t> identity(n);
    std::iota(identity.begin(), identity.end(), 0);
    if (frames <= 0)
        return identity;
    // Divided rather than multiplied: frames × numSpeakers may not fit a size.
    const auto rows = static_cast<std::size_t>(frames);
    if (global.size() / n < rows || window.size() / n < rows)
        return identity;

    // Row j, column k: how much file speaker j and window speaker k are active on the same frames.
    std::vector<float> scores(n * n, 0.0f);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const float g = global[i * n + j];
            if (g == 0.0f)
                continue;
            for (std::size_t k = 0; k < n; ++k)
                scores[j * n + k] += g * window[i * n + k];
        }
    }
    float best = std::numeric_limits<float>::lowest();
    std::vector<std::int64_t> bestPermutation = identity;
    std::vector<std::int64_t> candidate = identity;
    permute(candidate, 0, [&](const std::vector<std::int64_t>& permutation) {
        float score = 0;
        for (std::size_t j = 0; j < n; ++j)
            score += scores[j * n + static_cast<std::size_t>(permutation[j])];
        if (score > best) {
            best = score;
            bestPermutation = permutation;
        }
    });
    std::vector<std::int64_t> result(n);
    for (std::size_t j = 0; j < n; ++j)
        result[static_cast<std::size_t>(bestPermutation[j])] = static_cast<std::int64_t>(j);
    return result;
}

} // namespace corvenna
