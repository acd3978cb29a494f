#include "engine/diarization/end_to_end/streaming_chunk_queue.h"

namespace corvenna {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride_(stride), contextFloats_(stride * (leftContextLength + rightContextLength)),
      chunkFloats_(stride * chunkLength), paddedChunkFloats_(chunkFloats_ + contextFloats_),
      leftContextFloats_(stride * leftContextLength) {
    buffer_.reserve(static_cast<std::size_t>(2 * paddedChunkFloats_));
    buffer_.assign(static_cast<std::size_t>(leftContextFloats_), 0.0f);
}

void StreamingChunkQueue::compactFor(std::size_t incoming) {
    if (buffer_.capacity() < buffer_.size() + incoming && head_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + head_);
        head_ = 0;
    }
}

void StreamingChunkQueue::append(std::span<const float> values) {
    compactFor(values.size());
    buffer_.insert(buffer_.end(), values.begin(), values.end());
}

void StreamingChunkQueue::append(std::size_t count, float value) {
    compactFor(count);
    buffer_.insert(buffer_.end(), count, value);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (chunkFloats_ < 1 || unreadFloats() < paddedChunkFloats_)
        return std::nullopt;
    const std::span<const float> chunk(buffer_.data() + head_, static_cast<std::size_t>(paddedChunkFloats_));
    head_ += chunkFloats_;
    return chunk;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (chunkFloats_ < 1 || unreadFloats() < paddedChunkFloats_)
        return std::nullopt;
    const std::int64_t n = (unreadFloats() - contextFloats_) / chunkFloats_;
    const std::span<const float> chunks(buffer_.data() + head_,
                                        static_cast<std::size_t>(n * chunkFloats_ + contextFloats_));
    head_ += n * chunkFloats_;
    return chunks;
}

std::int64_t StreamingChunkQueue::readyChunks() const {
    if (chunkFloats_ < 1)
        return 0;
    const auto n = (unreadFloats() - contextFloats_) / chunkFloats_;
    return n < 0 ? 0 : n;
}

void StreamingChunkQueue::reset() {
    head_ = 0;
    buffer_.clear();
    buffer_.insert(buffer_.end(), static_cast<std::size_t>(leftContextFloats_), 0.0f);
}

} // namespace corvenna
