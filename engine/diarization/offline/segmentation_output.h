#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvenna {

// Rows of equal length of 32-bit floats, stored flat, row after row (frames × classes, frames × speakers).
struct FrameMatrix {
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    std::vector<float> values; // rows × columns

    // Throws std::invalid_argument when the rows differ in length.
    static FrameMatrix fromRows(const std::vector<std::vector<float>>& rows);

    std::span<const float> row(std::int64_t index) const {
        return std::span<const float>(values).subspan(static_cast<std::size_t>(index * columns),
                                                      static_cast<std::size_t>(columns));
    }
    float at(std::int64_t row, std::int64_t column) const {
        return values[static_cast<std::size_t>(row * columns + column)];
    }
    bool empty() const { return rows == 0; }
};

// Shared, never changed once made: the chunk queue and the output hold the same rows.
using FrameRows = std::shared_ptr<const FrameMatrix>;

// One decoded segmentation window.
struct SegmentationChunk {
    std::int64_t chunkIndex = 0;   // position in the run, from 0
    double chunkOffsetSeconds = 0; // the window's first sample ÷ the sample rate
    double frameDuration = 0;      // seconds per output frame
    FrameRows logProbs;            // frames × classes, normalised per frame
    FrameRows speakerWeights;      // frames × 3: 1 where the frame's class holds the local speaker
};

// Every chunk of one run.
struct SegmentationOutput {
    std::vector<FrameRows> logProbs;       // one matrix per chunk, in chunk order
    std::vector<FrameRows> speakerWeights; // one matrix per chunk, in chunk order
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0; // of the last model output
    std::int64_t numSpeakers = 3;
    std::vector<double> chunkOffsets;
    double frameDuration = 0; // of the last model output

    // The weights of a chunk; an empty matrix for a chunk index without any.
    const FrameMatrix& weights(std::int64_t chunk) const;
};

// The chunk handler's answer.
enum class SegmentationChunkContinuation { proceed, stop };

} // namespace corvenna
