#include "app/transcription/model_download_delegate.h"

#include "platform/ascii.h"

#include <utility>

namespace vellorquin {

ModelDownloadDelegate::ModelDownloadDelegate(ProgressCallback progress,
                                             std::optional<std::int64_t> maximumBytes, WhisperModelHub hub)
    : progress(std::move(progress)), maximumBytes(maximumBytes), hub_(std::move(hub)) {}

void ModelDownloadDelegate::didWriteData(std::int64_t /*bytesWritten*/, std::int64_t totalBytesWritten,
                                         std::int64_t totalBytesExpectedToWrite) {
    if (maximumBytes && (*maximumBytes < totalBytesWritten || *maximumBytes < totalBytesExpectedToWrite)) {
        stoppedByLimit_ = true;
        transfer_.request_stop();
        return;
    }
    if (progress)
        progress(totalBytesWritten);
}

bool ModelDownloadDelegate::allowsRedirect(const platform::Url& target) const {
    if (!target.host || !target.scheme)
        return false;
    const std::string host = platform::ascii::lowercased(*target.host);
    const bool hubHost = host == hub_.mainDomain || host.ends_with("." + hub_.mainDomain) ||
                         host.ends_with("." + hub_.shortDomain);
    return hubHost && *target.scheme == hub_.redirectScheme;
}

} // namespace vellorquin
