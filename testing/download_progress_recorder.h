#pragma once

#include "engine/models/download_types.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace testing_support {

// Every progress report a download sends, gathered from whichever thread sends it.
struct DownloadProgressRecorder {
    std::mutex mutex;
    std::vector<corvenna::DownloadProgress> reports;

    corvenna::DownloadProgressHandler handler() {
        return [this](const corvenna::DownloadProgress& progress) {
            std::lock_guard lock(mutex);
            reports.push_back(progress);
        };
    }
    // Whether the fraction completed never went down from one report to the next.
    bool neverDecreases() {
        for (std::size_t i = 1; i < reports.size(); ++i) {
            if (reports[i].fractionCompleted < reports[i - 1].fractionCompleted)
                return false;
        }
        return true;
    }
};

} // namespace testing_support
