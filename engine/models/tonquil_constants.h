#pragma once

#include <array>

namespace corvenna {

struct TonquilConstants {
    // The frame counts for which a Tonquil synthesizer model exists.
    static constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
};

} // namespace corvenna
