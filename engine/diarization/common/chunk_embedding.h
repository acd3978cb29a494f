#pragma once

#include "platform/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// One local speaker of one segmentation chunk, with the global speaker it was given and its embeddings.
struct ChunkEmbedding {
    std::string speakerId;
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0; // the local speaker within the chunk
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128; // the PLDA projection of the embedding

    // Every key is required.
    static ChunkEmbedding fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

} // namespace corvenna
