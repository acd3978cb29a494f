#include "engine/models/progress_emitter.h"

#include <algorithm>
#include <cmath>

namespace corvenna {

std::optional<double> ProgressStream::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !values_.empty() || ended_; });
    if (!values_.empty()) {
        const double value = values_.front();
        values_.pop_front();
        return value;
    }
    if (error_)
        std::rethrow_exception(error_);
    return std::nullopt;
}

void ProgressStream::send(double value) {
    {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
    }
    changed_.notify_all();
}

void ProgressStream::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

std::shared_ptr<ProgressStream> ProgressEmitter::ensureSession() {
    std::lock_guard lock(mutex_);
    if (!stream_) {
        stream_ = std::make_shared<ProgressStream>();
        stream_->send(0.0);
    }
    return stream_;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    if (stream_)
        stream_->send(std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0));
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!stream_)
        return;
    stream_->send(1.0);
    stream_->finish(nullptr);
    stream_.reset();
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (stream_)
        stream_->finish(std::move(error));
    stream_.reset();
}

bool ProgressEmitter::isActive() const {
    std::lock_guard lock(mutex_);
    return stream_ != nullptr;
}

} // namespace corvenna
