#pragma once

#include "engine/models/download_types.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace corvenna {

// Byte callback of a file transfer: (bytes of the file present so far, the file's expected total, which the
// reporters ignore). May be called from any thread.
using ByteProgressCallback = std::function<void(std::int64_t bytes, std::int64_t expectedTotal)>;

// The caller's progress handler with the share of the caller's job that downloading fills. Keeps no state:
// its fraction follows the bytes exactly.
struct ProgressReporter {
    DownloadProgressHandler handler;
    double downloadPhaseWeight = 1;

    // For one of several files fetched one after another: reports (baseBytes + bytes) / totalBytes, capped at
    // 1, times the weight. Nothing when the reporter has no handler; each call does nothing when the total
    // is below 1.
    ByteProgressCallback liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes,
                                           std::int64_t fileIndex, std::int64_t totalFiles) const;
};

// The fraction of a job: 1 without files, else bytes (or, with unknown sizes, finished files) over the
// total, capped at 1.
double downloadFraction(std::int64_t bytesDone, std::int64_t finishedFiles, std::int64_t totalBytes,
                        std::int64_t totalFiles);

// Aggregates the bytes of files that download at the same time into one fraction that never decreases.
// Every update and report happens under one lock, so the handler is called one report at a time; it must
// return quickly and must not report to this aggregator again.
class ConcurrentProgress {
public:
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, std::int64_t totalFiles);
    ConcurrentProgress(const ConcurrentProgress&) = delete;
    ConcurrentProgress& operator=(const ConcurrentProgress&) = delete;

    // Stores the file's bytes in flight (replacing its last count) and reports. Nothing when the reporter has
    // no handler; each call does nothing when the total bytes are below 1. The callback refers to this
    // aggregator, which must outlive it.
    ByteProgressCallback liveBytesCallback(std::int64_t fileIndex);

    // The file is done: its in-flight count gives way to its listed size (a negative size counts as 0), and
    // the finished-file count grows by one. Reports, and returns the new finished-file count.
    std::int64_t completeFile(std::int64_t fileIndex, std::int64_t bytes);

private:
    struct Counters {
        std::map<std::int64_t, std::int64_t> inFlightBytes;
        std::int64_t completedBytes = 0;
        std::int64_t completedFiles = 0;
        double maxFraction = 0;
    };

    void emitLocked(Counters& counters, std::int64_t phaseFiles);

    std::mutex mutex_;
    Counters state_;
    ProgressReporter reporter_;
    std::int64_t totalBytes_;
    std::int64_t totalFiles_;
};

} // namespace corvenna
