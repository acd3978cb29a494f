#pragma once

#include "app/transcription/whisper_model_hub.h"
#include "platform/http.h"
#include "platform/url.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace vellorquin {

// The watcher of one model transfer: it passes the bytes written on as progress, stops a transfer that
// outgrows the model's published size, and decides which redirects the transfer may follow. Its callbacks
// come on the transfer's thread.
class ModelDownloadDelegate {
public:
    using ProgressCallback = std::function<void(std::int64_t totalBytesWritten)>;

    // maximumBytes empty: no limit.
    ModelDownloadDelegate(ProgressCallback progress, std::optional<std::int64_t> maximumBytes,
                          WhisperModelHub hub);
    ModelDownloadDelegate(const ModelDownloadDelegate&) = delete;
    ModelDownloadDelegate& operator=(const ModelDownloadDelegate&) = delete;

    // After each write: stops the transfer without reporting progress when the total written, or the total
    // the server announced, is above the limit; reports the total written otherwise. A total the server did
    // not announce is negative and never reaches the limit.
    void didWriteData(std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                      std::int64_t totalBytesExpectedToWrite);

    // The transfer may follow a redirect only to the hub's main domain or a subdomain of it, or to a
    // subdomain of its short domain, over the hub's redirect scheme (compared exactly); hosts are compared
    // in lower case. A target without host or scheme is refused.
    bool allowsRedirect(const platform::Url& target) const;

    // Requested when the limit stopped the transfer; the transfer is run with it.
    std::stop_token transferStopToken() const { return transfer_.get_token(); }
    void cancelTransfer() { transfer_.request_stop(); }
    bool stoppedByLimit() const { return stoppedByLimit_; }

    const ProgressCallback progress;
    const std::optional<std::int64_t> maximumBytes;

private:
    WhisperModelHub hub_;
    std::stop_source transfer_;
    std::atomic<bool> stoppedByLimit_ = false;
};

// Fetches a model file into a new file of the per-user temporary folder, named in `temporary` as soon as it
// is chosen so that the caller can remove what a failed transfer left. A transfer that the delegate's size
// limit stopped fails with ProviderError `sizeMessage`; `stop` cancels it. Blocking.
platform::HttpDownload fetchModelFile(const platform::HttpRequest& request, ModelDownloadDelegate& delegate,
                                      std::filesystem::path& temporary, std::stop_token stop,
                                      const std::string& sizeMessage);

} // namespace vellorquin
