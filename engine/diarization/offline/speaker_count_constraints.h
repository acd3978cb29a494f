#pragma once

#include <cstdint>
#include <optional>

namespace corvenna {

// Consistent speaker-count bounds for one file.
struct SpeakerCountConstraints {
    std::optional<std::int64_t> numSpeakers; // the exact count when the bounds coincide
    std::int64_t minSpeakers = 1;
    std::int64_t maxSpeakers = 1;

    // The caller's optional exact count and bounds, cut to the number of training embeddings, each at least
    // 1, the minimum lowered to the maximum (with a warning) when it is larger.
    static SpeakerCountConstraints resolve(std::int64_t numEmbeddings,
                                           std::optional<std::int64_t> numSpeakers,
                                           std::optional<std::int64_t> minSpeakers,
                                           std::optional<std::int64_t> maxSpeakers);

    friend bool operator==(const SpeakerCountConstraints&, const SpeakerCountConstraints&) = default;
};

} // namespace corvenna
