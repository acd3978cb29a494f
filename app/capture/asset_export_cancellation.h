#pragma once

#include "app/capture/asset_export_session.h"

#include <memory>
#include <mutex>
#include <utility>

namespace vellorquin {

// Holds the session of a running export so that a cancellation handler, which may run on any thread (a stop
// callback of the task that waits for the export), can cancel it.
class AssetExportCancellation {
public:
    void setSession(std::shared_ptr<AssetExportSession> session) {
        std::lock_guard lock(mutex_);
        session_ = std::move(session);
    }

    std::shared_ptr<AssetExportSession> session() const {
        std::lock_guard lock(mutex_);
        return session_;
    }

    // Cancels the export of the session held; does nothing without one.
    void cancel() const {
        if (const auto held = session())
            held->cancelExport();
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<AssetExportSession> session_;
};

} // namespace vellorquin
