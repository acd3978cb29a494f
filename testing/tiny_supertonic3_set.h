#pragma once

// Test support: Supertonic-3 voice styles and a small unicode indexer. A style holds `ttl` at "style_ttl"
// [0, 0, 0] and `dp` at "style_dp" [0, 0, 0], zeros elsewhere; the indexer gives code point v the id v + 1
// for v below 256. Header-only, for test executables.

#include "platform/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support::supertonic3 {

inline platform::Json styleComponent(int tokens, int width, float first,
                                     std::vector<std::int64_t> dims = {}) {
    std::vector<std::vector<std::vector<float>>> data(
        1, std::vector<std::vector<float>>(static_cast<std::size_t>(tokens),
                                           std::vector<float>(static_cast<std::size_t>(width))));
    if (tokens > 0 && width > 0)
        data[0][0][0] = first;
    if (dims.empty())
        dims = {1, tokens, width};
    return {{"data", data}, {"dims", dims}, {"type", "float32"}};
}

inline std::string voiceStyleJson(float ttl, float dp) {
    return platform::Json{{"style_ttl", styleComponent(50, 256, ttl)},
                          {"style_dp", styleComponent(8, 16, dp)}}
        .dump();
}

inline std::string unicodeIndexerJson() {
    std::vector<std::int64_t> indexer(256);
    for (std::size_t v = 0; v < indexer.size(); ++v)
        indexer[v] = static_cast<std::int64_t>(v) + 1;
    return platform::Json(indexer).dump();
}

} // namespace testing_support::supertonic3
