#pragma once

#include "engine/models/sortformer_config.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvenna {

// Cuts the log-mel features of a whole recording (default front end, centre padding) into Sortformer input
// chunks. A chunk is produced only when its whole right context exists, so the trailing frames that lack
// look-ahead are never returned. Counts are in mel frames.
class SortformerFeatureLoader {
public:
    struct Chunk {
        std::vector<float> chunkFeatures; // frame-major, melFeatures values per frame
        std::int64_t chunkLength = 0;
        std::int64_t leftOffset = 0;
        std::int64_t rightOffset = 0;
    };

    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    std::int64_t numChunks() const { return numChunks_; }
    std::int64_t featLength() const { return featLength_; }
    std::optional<Chunk> next();

private:
    std::int64_t lc_, rc_, chunkLen_, melFeatures_;
    std::vector<float> featSeq_;
    std::int64_t featLength_ = 0;
    std::int64_t featSeqLength_ = 0;
    std::int64_t numChunks_ = 0;
    std::int64_t startFeat_ = 0;
    std::int64_t endFeat_ = 0;
};

} // namespace corvenna
