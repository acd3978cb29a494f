#pragma once

#include "engine/diarization/offline/segmentation_output.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>

namespace corvenna {

// The unbounded stream of chunks from the segmentation worker to the embedding worker. Pushing never
// blocks; popping waits for a chunk or the end. The stream ends normally or with an error, once.
class SegmentationChunkQueue {
public:
    // False once the stream has ended (the chunk is dropped).
    bool push(SegmentationChunk chunk);
    // Ends the stream; chunks already queued are still delivered, then the error (if any) is thrown.
    void finish(std::exception_ptr error = nullptr);
    // The next chunk, or none at a normal end. Throws the stream's error after the queued chunks, and
    // platform::CancellationError when `stop` is requested while it waits.
    std::optional<SegmentationChunk> pop(std::stop_token stop = {});

private:
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<SegmentationChunk> chunks_;
    bool finished_ = false;
    std::exception_ptr error_;
};

} // namespace corvenna
