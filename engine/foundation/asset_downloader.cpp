#include "engine/foundation/asset_downloader.h"

#include "platform/file_removal.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/uuid.h"

namespace corvenna {
namespace {

platform::HttpRequest requestFor(const std::string& url, const AssetDownloader::Session& session) {
    platform::HttpRequest request;
    request.url = url;
    request.redirects = session.redirects;
    request.idleTimeout = session.idleTimeout;
    request.totalTimeout = session.totalTimeout;
    request.maximumResponseBytes = session.maximumResponseBytes;
    return request;
}

void requireSuccess(const platform::HttpResponse& response, const std::string& description) {
    if (response.status >= 200 && response.status <= 299)
        return;
    throw AssetDownloader::Error(description, response.status > 0 ? response.status : -1);
}

// The download's own file in the per-user temporary folder, removed however the transfer ends.
class TemporaryDownload {
public:
    TemporaryDownload()
        : path_(platform::paths::temporaryFolder() /
                ("corvenna-asset-" + platform::Uuid::random().string() + ".download")) {}
    ~TemporaryDownload() { platform::removeIgnoringErrors(path_); }
    TemporaryDownload(const TemporaryDownload&) = delete;
    TemporaryDownload& operator=(const TemporaryDownload&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace

AssetDownloader::Error::Error(std::string description, int statusCode)
    : corvenna::Error("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " +
                      description),
      description_(std::move(description)), statusCode_(statusCode) {}

std::filesystem::path AssetDownloader::ensure(const Descriptor& descriptor, const Session& session,
                                              const AppLogger& logger, std::stop_token stop) {
    const auto& destination = descriptor.destinationPath;
    std::error_code ignored;
    if (descriptor.skipIfExists && std::filesystem::exists(destination, ignored))
        return destination;

    if (destination.has_parent_path())
        platform::private_files::createDirectories(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");

    const auto request = requestFor(descriptor.remoteURL, session);
    if (const auto* writer = descriptor.transferMode.writer()) {
        const auto response = platform::Http::send(request, std::move(stop));
        requireSuccess(response, descriptor.description);
        (*writer)(response.body, destination);
    } else {
        const TemporaryDownload temporary;
        const auto download = platform::Http::download(request, temporary.path(), {}, std::move(stop));
        requireSuccess(download.response, descriptor.description);
        (*descriptor.transferMode.mover())(temporary.path(), destination);
    }

    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

std::string AssetDownloader::fetchData(const std::string& url, const std::string& description,
                                       const Session& session, const AppLogger& logger,
                                       std::stop_token stop) {
    logger.debug("Fetching " + description + " from " + url);
    auto response = platform::Http::send(requestFor(url, session), std::move(stop));
    requireSuccess(response, description);
    return std::move(response.body);
}

void AssetDownloader::defaultDataWriter(std::string_view bytes, const std::filesystem::path& destination) {
    platform::private_files::writeAtomically(destination, bytes);
}

void AssetDownloader::defaultFileMover(const std::filesystem::path& temporaryFile,
                                       const std::filesystem::path& destination) {
    // A file or link at the destination is replaced by the rename itself, so a failed move keeps it; only a
    // folder has to go first.
    std::error_code error;
    if (std::filesystem::symlink_status(destination, error).type() == std::filesystem::file_type::directory) {
        std::filesystem::remove_all(destination, error);
        if (error) {
            throw platform::SystemError("Could not remove " + destination.string() + ": " + error.message(),
                                        error.value());
        }
    }
    platform::private_files::moveFile(temporaryFile, destination);
}

} // namespace corvenna
