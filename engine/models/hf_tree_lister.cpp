#include "engine/models/hf_tree_lister.h"

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/models/model_registry.h"
#include "engine/models/repository_path.h"
#include "platform/json.h"
#include "platform/url.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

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

// A folder entry must lie below the folder being listed, so that every level goes deeper.
void requireInside(const std::string& folder, std::string_view startingAt) {
    if (!startingAt.empty() && withoutPrefixFolder(folder, startingAt) == folder) {
        throw UnsafeRepositoryPathError("The model hub listed the folder \"" + folder + "\" inside \"" +
                                        std::string(startingAt) + "\", where it does not belong.");
    }
}

} // namespace

namespace {

// One folder being listed: its current page and the entry to look at next.
struct OpenFolder {
    std::string startingAt;
    std::unordered_set<std::string> fetched; // the page addresses so far, to stop a repeating cursor
    platform::Json page;
    platform::HttpHeaders headers;
    std::size_t next = 0;
};

std::string folderName(std::string_view startingAt) {
    return startingAt.empty() ? std::string("repo root") : std::string(startingAt);
}

// Fetches and checks one page of the folder; false when the address was fetched before (the folder ends).
bool loadPage(OpenFolder& folder, const std::string& url, const HFTreeLister::Fetch& fetch) {
    if (!folder.fetched.insert(url).second) {
        logger().warning("Pagination cursor for " + folderName(folder.startingAt) + " repeats " + url +
                         "; stopping after " + std::to_string(folder.fetched.size()) + " page(s).");
        return false;
    }

    platform::HttpResponse response = fetch(url);
    if (response.status == 429 || response.status == 503) {
        throw DownloadError::rateLimited(
            response.status, "Rate limited while " +
                                 (folder.startingAt.empty() ? std::string("listing files")
                                                            : "listing files in " + folder.startingAt) +
                                 " (HTTP " + std::to_string(response.status) + ")");
    }
    HFClient::validateJSONResponse(response.body, folder.startingAt);
    platform::Json page = platform::parseJson(response.body);
    if (!page.is_array() ||
        !std::all_of(page.begin(), page.end(), [](const auto& e) { return e.is_object(); }))
        throw DownloadError::invalidResponse();
    folder.page = std::move(page);
    folder.headers = std::move(response.headers);
    folder.next = 0;
    return true;
}

} // namespace

std::vector<RemoteFile> HFTreeLister::listTree(std::string_view repoRemotePath, std::string_view revision,
                                               std::string_view startingAt, const IncludeRule& include,
                                               const Fetch& fetch) {
    const auto folderURL = [&](std::string_view folder) {
        return ModelRegistry::apiModels(repoRemotePath,
                                        "tree/" + std::string(revision) +
                                            (folder.empty() ? "" : "/" + std::string(folder)));
    };
    const auto refuse = [&](const std::string& what) {
        throw HubListingLimitError("The model hub listed " + what + " in " + std::string(repoRemotePath) +
                                   "; the listing was refused.");
    };

    // Depth first, without recursion: a folder's files come where the folder is listed. The innermost open
    // folder is the last; a hostile listing can neither nest without end nor page without end.
    std::vector<RemoteFile> files;
    std::vector<OpenFolder> open(1);
    open.back().startingAt = std::string(startingAt);
    loadPage(open.back(), folderURL(startingAt), fetch);
    std::size_t listed = 0;
    while (!open.empty()) {
        OpenFolder& folder = open.back();
        if (folder.next == 0) {
            // An empty page counts as one entry, so that endless empty pages end too.
            listed += std::max<std::size_t>(folder.page.size(), 1);
            if (listed > kMaximumEntries)
                refuse("more than " + std::to_string(kMaximumEntries) + " entries");
        }
        if (folder.next >= folder.page.size()) {
            const auto next = HFClient::nextPageURL(folder.headers);
            if (!next || !loadPage(folder, *next, fetch))
                open.pop_back();
            continue;
        }
        const platform::Json& entry = folder.page[folder.next++];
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
            requireInside(path, folder.startingAt);
            if (include(path, true)) {
                if (open.size() > kMaximumDepth)
                    refuse("folders nested more than " + std::to_string(kMaximumDepth) + " levels deep");
                OpenFolder inner;
                inner.startingAt = path;
                loadPage(inner, folderURL(path), fetch);
                open.push_back(std::move(inner)); // `folder` is not used after this
            }
        } else if (include(path, false)) {
            files.push_back({path, listedSize(entry), contentIdentity(entry)});
        }
    }
    return files;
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
