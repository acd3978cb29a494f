#include "engine/models/progress_reporter.h"

#include <algorithm>

namespace corvenna {

double downloadFraction(std::int64_t bytesDone, std::int64_t finishedFiles, std::int64_t totalBytes,
                        std::int64_t totalFiles) {
    if (totalFiles <= 0)
        return 1;
    const double fraction = totalBytes < 1
                                ? static_cast<double>(finishedFiles) / static_cast<double>(totalFiles)
                                : static_cast<double>(bytesDone) / static_cast<double>(totalBytes);
    return std::min(fraction, 1.0);
}

ByteProgressCallback ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes,
                                                         std::int64_t fileIndex,
                                                         std::int64_t totalFiles) const {
    if (!handler)
        return nullptr;
    return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex,
            totalFiles](std::int64_t bytes, std::int64_t) {
        if (totalBytes < 1)
            return;
        const double fraction = downloadFraction(baseBytes + bytes, fileIndex, totalBytes, totalFiles);
        handler({fraction * weight, DownloadPhase::downloading(fileIndex, totalFiles)});
    };
}

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes,
                                       std::int64_t totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

ByteProgressCallback ConcurrentProgress::liveBytesCallback(std::int64_t fileIndex) {
    if (!reporter_.handler)
        return nullptr;
    return [this, fileIndex](std::int64_t bytes, std::int64_t) {
        if (totalBytes_ < 1)
            return;
        std::lock_guard lock(mutex_);
        state_.inFlightBytes[fileIndex] = bytes;
        emitLocked(state_, state_.completedFiles);
    };
}

std::int64_t ConcurrentProgress::completeFile(std::int64_t fileIndex, std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    state_.inFlightBytes.erase(fileIndex);
    state_.completedBytes += std::max<std::int64_t>(bytes, 0);
    state_.completedFiles += 1;
    emitLocked(state_, state_.completedFiles);
    return state_.completedFiles;
}

void ConcurrentProgress::emitLocked(Counters& counters, std::int64_t phaseFiles) {
    std::int64_t done = counters.completedBytes;
    for (const auto& [index, bytes] : counters.inFlightBytes)
        done += bytes;
    const double value =
        downloadFraction(done, phaseFiles, totalBytes_, totalFiles_) * reporter_.downloadPhaseWeight;
    counters.maxFraction = std::max(counters.maxFraction, value);
    if (reporter_.handler)
        reporter_.handler({counters.maxFraction, DownloadPhase::downloading(phaseFiles, totalFiles_)});
}

} // namespace corvenna
