#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvenna {

// A float queue that hands out overlapping chunks: each chunk carries its left and right context, and the
// queue advances by the chunk length only, so the context starts the next chunk. Elements are `stride`
// floats wide (1 for audio samples, the band count for mel frames). A plain value.
class StreamingChunkQueue {
public:
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                        std::int64_t rightContextLength, std::int64_t stride);

    void append(std::span<const float> values);
    void append(std::size_t count, float value);
    // The next chunk with its context, or none; the view lives until the queue changes.
    std::optional<std::span<const float>> popNextChunk();
    // Every whole chunk at once with one trailing context, or none.
    std::optional<std::span<const float>> popAllChunks();

    std::int64_t readyChunks() const;
    std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer_.size()) - head_; }
    bool isEmpty() const { return buffer_.empty(); }
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats_; }
    std::int64_t chunkFloats() const { return chunkFloats_; }
    std::int64_t contextFloats() const { return contextFloats_; }
    // Back to the fresh state: only the left-context zeros.
    void reset();

private:
    void compactFor(std::size_t incoming);

    std::int64_t stride_;
    std::int64_t contextFloats_;
    std::int64_t chunkFloats_;
    std::int64_t paddedChunkFloats_;
    std::int64_t leftContextFloats_;
    std::int64_t head_ = 0;
    std::vector<float> buffer_;
};

} // namespace corvenna
