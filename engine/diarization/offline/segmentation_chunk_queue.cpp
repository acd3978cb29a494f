#include "engine/diarization/offline/segmentation_chunk_queue.h"

#include "platform/task.h"

namespace corvenna {

bool SegmentationChunkQueue::push(SegmentationChunk chunk) {
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return false;
        chunks_.push_back(std::move(chunk));
    }
    ready_.notify_one();
    return true;
}

void SegmentationChunkQueue::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        finished_ = true;
        error_ = std::move(error);
    }
    ready_.notify_all();
}

std::optional<SegmentationChunk> SegmentationChunkQueue::pop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [this] { return !chunks_.empty() || finished_; });
    if (!chunks_.empty()) {
        auto chunk = std::move(chunks_.front());
        chunks_.pop_front();
        return chunk;
    }
    if (finished_) {
        if (error_)
            std::rethrow_exception(error_);
        return std::nullopt;
    }
    throw platform::CancellationError();
}

} // namespace corvenna
