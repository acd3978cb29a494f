#include "engine/models/hf_tree_lister.h"

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/models/model_registry.h"
#include "engine/models/repository_path.h"
#include "platform/json.h"
#include "platform/url.h"

#include <algorithm>
#include <limits>

namespace corvenna {
namespace {

const AppLogger& logger() {
    static const AppLogger shared("HFTreeLister");
    return shared;
}

std::optional<RemoteFile::ContentID> contentIdentity(const platform::Json& entry) {
    if (entry.contains("lfs")) {
        const auto& lfs = entry["lfs"];
        if (lfs.is_object() && lfs.contains("oid") && lfs["oid"].is_string())
            return RemoteFile::ContentID{RemoteFile::ContentID::Kind::lfsSHA256,
                                         lfs["oid"].get<std::string>()};
        return std::nullopt;
    }
    if (entry.contains("oid") && entry["oid"].is_string())
        return RemoteFile::ContentID{RemoteFile::ContentID::Kind::gitBlobSHA1,
                                     entry["oid"].get<std::string>()};
    return std::nullopt;
}

std::int64_t listedSize(const platform::Json& entry) {
    if (!entry.contains("size"))
        return -1;
    const auto& size = entry["size"];
    if (size.is_number_unsigned()) {
        const auto value = size.get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(value)
                   : -1;
    }
    if (size.is_number_integer())
        return size.get<std::int64_t>();
    return -1;
}

// A folder entry must lie below the folder being listed, so that every level of the recursion goes deeper.
void requireInside(const std::string& folder, std::string_view startingAt) {
    if (!startingAt.empty() && withoutPrefixFolder(folder, startingAt) == folder) {
        throw UnsafeRepositoryPathError("The model hub listed the folder \"" + folder + "\" inside \"" +
                                        std::string(startingAt) + "\", where it does not belong.");
    }
}

} // namespace

std::vector<RemoteFile> HFTreeLister::listTree(std::string_view repoRemotePath, std::string_view revision,
                                               std::string_view startingAt, const IncludeRule& include,
                                               const Fetch& fetch) {
    const std::string folderPath =
        "tree/" + std::string(revision) + (startingAt.empty() ? "" : "/" + std::string(startingAt));
    std::string url = ModelRegistry::apiModels(repoRemotePath, folderPath);
    std::vector<RemoteFile> files;
    std::vector<std::string> fetched;
    while (true) {
        if (std::find(fetched.begin(), fetched.end(), url) != fetched.end()) {
            logger().warning("Pagination cursor for " +
                             (startingAt.empty() ? std::string("repo root") : std::string(startingAt)) +
                             " repeats " + url + "; stopping after " + std::to_string(fetched.size()) +
                             " page(s).");
            return files;
        }
        fetched.push_back(url);

        const platform::HttpResponse response = fetch(url);
        if (response.status == 429 || response.status == 503) {
            throw DownloadError::rateLimited(
                response.status, "Rate limited while " +
                                     (startingAt.empty() ? std::string("listing files")
                                                         : "listing files in " + std::string(startingAt)) +
                                     " (HTTP " + std::to_string(response.status) + ")");
        }
        HFClient::validateJSONResponse(response.body, startingAt);
        const platform::Json page = platform::parseJson(response.body);
        if (!page.is_array() ||
            !std::all_of(page.begin(), page.end(), [](const auto& e) { return e.is_object(); }))
            throw DownloadError::invalidResponse();

        for (const auto& entry : page) {
            if (!entry.contains("path") || !entry["path"].is_string() || !entry.contains("type") ||
                !entry["type"].is_string()) {
                continue;
            }
            const std::string path = entry["path"].get<std::string>();
            const std::string type = entry["type"].get<std::string>();
            if (type != "directory" && type != "file")
                continue;
            requireSafeRepositoryPath(path);
            if (type == "directory") {
                requireInside(path, startingAt);
                if (include(path, true)) {
                    auto inner = listTree(repoRemotePath, revision, path, include, fetch);
                    files.insert(files.end(), std::make_move_iterator(inner.begin()),
                                 std::make_move_iterator(inner.end()));
                }
            } else if (include(path, false)) {
                files.push_back({path, listedSize(entry), contentIdentity(entry)});
            }
        }

        const auto next = HFClient::nextPageURL(response.headers);
        if (!next)
            return files;
        url = *next;
    }
}

HFTreeLister::Fetch HFTreeLister::fetch(const HubSession& session, std::stop_token stop) {
    return [redirects = session.redirects, stop](const std::string& url) {
        if (HFClient::offlineMode()) {
            const auto parsed = platform::Url::parse(url);
            throw DownloadError::networkDisabled("listTree(" + (parsed ? parsed->path : url) + ")");
        }
        platform::HttpRequest request;
        request.url = url;
        request.redirects = redirects;
        request.idleTimeout = std::chrono::seconds(1800);
        HFClient::authorize(request);
        return platform::Http::send(request, stop);
    };
}

} // namespace corvenna
