#pragma once

#include "engine/foundation/corvenna_error.h"
#include "engine/models/hf_client.h"
#include "platform/http.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// One listed repository file.
struct RemoteFile {
    // The file's content identity: the SHA-256 of large-file storage, or the git blob SHA-1.
    struct ContentID {
        enum class Kind { lfsSHA256, gitBlobSHA1 };
        Kind kind;
        std::string hex;
        friend bool operator==(const ContentID&, const ContentID&) = default;
    };

    std::string path;       // from the repository root, "/"-separated
    std::int64_t size = -1; // -1 when the listing gave no integer size
    std::optional<ContentID> contentID;

    friend bool operator==(const RemoteFile&, const RemoteFile&) = default;
};

// A listing deeper or longer than the lister accepts.
class HubListingLimitError : public Error {
public:
    using Error::Error;
};

// Lists the files of a repository folder page by page (the "Link" header), entering the sub-folders that an
// include rule accepts. Every listed path is checked: one that could leave the folder it is stored in, or a
// folder that does not lie under the folder being listed, refuses the whole listing; so do folders nested
// deeper than kMaximumDepth below the first and more than kMaximumEntries entries in all.
class HFTreeLister {
public:
    HFTreeLister() = delete;

    static constexpr std::size_t kMaximumDepth = 64;
    // Every listed entry counts, taken or not; a page without entries counts as one.
    static constexpr std::size_t kMaximumEntries = 100'000;

    // (path, isFolder) -> whether to keep the file or enter the folder.
    using IncludeRule = std::function<bool(const std::string& path, bool isFolder)>;
    // One GET of a page: the reply, whatever its status. Transport errors are thrown.
    using Fetch = std::function<platform::HttpResponse(const std::string& url)>;

    // Throws what fetch throws, DownloadError (rate limited, HTML instead of JSON, not a list of objects),
    // the JSON reader's error, ModelRegistry::Error, UnsafeRepositoryPathError and HubListingLimitError. No
    // partial result.
    static std::vector<RemoteFile> listTree(std::string_view repoRemotePath, std::string_view revision,
                                            std::string_view startingAt, const IncludeRule& include,
                                            const Fetch& fetch);

    // The standard page fetch: refuses in offline mode, carries the access token where allowed, waits up to
    // 1800 s for each byte.
    static Fetch fetch(const HubSession& session, std::stop_token stop = {});
};

} // namespace corvenna
