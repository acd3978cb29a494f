#include "app/capture/asset_export_session.h"

#include <utility>

namespace vellorquin {

AssetExportSession::AssetExportSession(Work work) : work_(std::move(work)) {}

void AssetExportSession::exportAndWait() {
    {
        std::lock_guard lock(mutex_);
        if (status_ != Status::waiting)
            return;
        if (stop_.stop_requested()) {
            status_ = Status::cancelled;
            return;
        }
        status_ = Status::exporting;
    }
    std::exception_ptr failure;
    try {
        work_(stop_.get_token());
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        // Whatever the work made of a stop request, a cancelled export is reported as cancelled.
        if (stop_.stop_requested()) {
            status_ = Status::cancelled;
        } else if (failure) {
            status_ = Status::failed;
            error_ = failure;
        } else {
            status_ = Status::completed;
        }
    }
    ended_.notify_all();
}

void AssetExportSession::cancelExport() {
    stop_.request_stop();
}

void AssetExportSession::cancelAndWait() {
    std::unique_lock lock(mutex_);
    stop_.request_stop();
    ended_.wait(lock, [this] { return status_ != Status::exporting; });
}

AssetExportSession::Status AssetExportSession::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::exception_ptr AssetExportSession::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

} // namespace vellorquin
