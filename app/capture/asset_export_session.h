#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>

namespace vellorquin {

// One export of audio into a new file (the audio track of a movie, the mix of two recordings): the work is
// the caller's, run once by exportAndWait() on the calling thread; cancelExport() may come from any thread
// and reaches the work through its stop token, which it checks between blocks.
class AssetExportSession {
public:
    enum class Status { waiting, exporting, completed, failed, cancelled };
    using Work = std::function<void(std::stop_token)>;

    explicit AssetExportSession(Work work);
    AssetExportSession(const AssetExportSession&) = delete;
    AssetExportSession& operator=(const AssetExportSession&) = delete;

    // Runs the work to its end and never throws. Afterwards the status is `completed` when the work returned
    // without a cancellation, `cancelled` when cancelExport() came before or during it (the work is not
    // started at all when it came before), else `failed` with error() holding what the work threw. Only the
    // first call runs anything.
    void exportAndWait();

    // Asks the export to stop; safe from any thread, at any time, any number of times.
    void cancelExport();
    // Asks the export to stop and waits until its work, when it has begun, has ended: nothing of it runs once
    // this returns (an export not begun yet never begins). From any thread but the one that exports.
    void cancelAndWait();

    Status status() const;
    // The failure of a `failed` export; empty otherwise.
    std::exception_ptr error() const;

private:
    Work work_;
    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    Status status_ = Status::waiting;
    std::exception_ptr error_;
};

} // namespace vellorquin
