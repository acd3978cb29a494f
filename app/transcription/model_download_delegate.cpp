#include "app/transcription/model_download_delegate.h"

#include "app/library/provider_error.h"
#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/uuid.h"

#include <utility>

namespace vellorquin {

ModelDownloadDelegate::ModelDownloadDelegate(ProgressCallback progressValue,
                                             std::optional<std::int64_t> maximumBytesValue,
                                             WhisperModelHub hub)
    : progress(std::move(progressValue)), maximumBytes(maximumBytesValue), hub_(std::move(hub)) {}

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

platform::HttpDownload fetchModelFile(const platform::HttpRequest& request, ModelDownloadDelegate& delegate,
                                      std::filesystem::path& temporary, std::stop_token stop,
                                      const std::string& sizeMessage) {
    temporary =
        platform::paths::temporaryFolder() / ("model-" + platform::Uuid::random().string() + ".download");
    const std::stop_callback forward(stop, [&delegate] { delegate.cancelTransfer(); });
    std::int64_t reported = 0;
    try {
        return platform::Http::download(
            request, temporary, {}, delegate.transferStopToken(),
            [&](const platform::HttpProgress& progress) {
                const auto total = static_cast<std::int64_t>(progress.bytesReceived);
                const std::int64_t expected =
                    progress.bytesExpected ? static_cast<std::int64_t>(*progress.bytesExpected) : -1;
                delegate.didWriteData(total - reported, total, expected);
                reported = total;
            });
    } catch (const platform::HttpError& error) {
        // The file outgrew what the publisher states; say so rather than that the transfer was cancelled.
        if (error.kind() == platform::HttpErrorKind::cancelled && delegate.stoppedByLimit())
            throw ProviderError(sizeMessage);
        throw;
    }
}

} // namespace vellorquin
