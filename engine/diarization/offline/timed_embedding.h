#pragma once

#include <cstdint>
#include <vector>

namespace corvenna {

// The embedding of one local speaker of one segmentation chunk.
struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;   // the column of the chunk's speaker weights
    std::int64_t startFrame = 0;     // first frame whose used-mask weight is above 0.001 (0 when none is)
    std::int64_t endFrame = 0;       // last such frame, inclusive (startFrame when none is)
    std::vector<float> frameWeights; // the used mask, one value per segmentation frame
    double startTime = 0;            // chunk offset + frame duration × startFrame
    double endTime = 0;              // chunk offset + frame duration × (endFrame + 1)
    std::vector<float> embedding256;
    std::vector<double> rho128; // its PLDA projection
};

} // namespace corvenna
