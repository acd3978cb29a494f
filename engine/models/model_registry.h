#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvenna {

// Where model files come from: the registry's base address (the public model hub unless the host program or
// the environment names a mirror with the same path layout), two process-wide override tables that send one
// repository to another path or pin it to another revision, and the proxy settings of the hub client.
// Every member may be called from any thread; the process-wide values are guarded by one lock.
class ModelRegistry {
public:
    ModelRegistry() = delete;

    // An address text that is not a valid URL: "Invalid URL construction: <text>".
    class Error : public corvenna::Error {
    public:
        explicit Error(std::string text);
        const std::string& text() const noexcept { return text_; }

    private:
        std::string text_;
    };

    // Key: a repository path as the catalogue spells it; value: the path, or the revision, to use instead.
    using OverrideTable = std::map<std::string, std::string>;

    static constexpr std::string_view publicHubURL = "https://huggingface.co";

    // The custom base once set, else REGISTRY_URL, else MODEL_REGISTRY_URL, else the public hub. Used as it
    // is: no slash added or removed, no scheme checked. Decided afresh on every call.
    static std::string baseURL();
    // Once set there is always a custom base.
    static void setBaseURL(std::string base);

    static OverrideTable repoOverrides();
    static void setRepoOverrides(OverrideTable table);
    static OverrideTable revisionOverrides();
    static void setRevisionOverrides(OverrideTable table);

    // The override whose key is the path or a leading part of it that ends before a "/" (longest key first),
    // with the rest of the path appended; the path unchanged when no key matches.
    static std::string mapRepoPath(std::string_view path);
    // The revision of the first key that matches the path as above, else the default. Keyed by the
    // catalogue's spelling, before mapRepoPath.
    static std::string mapRevision(std::string_view path, std::string_view defaultRevision);

    // base "/" mapped path "/resolve/" revision "/" file path. Throws Error when that is no valid URL.
    static std::string resolveModel(std::string_view repoPath, std::string_view filePath,
                                    std::string_view revision);
    // base "/api/models/" mapped path "/" sub-path.
    static std::string apiModels(std::string_view repoPath, std::string_view subPath);
    // base "/api/datasets/" dataset "/" sub-path.
    static std::string apiDatasets(std::string_view datasetPath, std::string_view subPath);
    // base "/datasets/" dataset "/resolve/" revision "/" file path.
    static std::string resolveDataset(std::string_view datasetPath, std::string_view filePath,
                                      std::string_view revision);
    // base "/datasets/" dataset "/resolve/" revision, not checked.
    static std::string resolveDatasetBase(std::string_view datasetPath, std::string_view revision);

    struct ProxyEndpoint {
        std::string host;
        std::uint16_t port = 0;
        friend bool operator==(const ProxyEndpoint&, const ProxyEndpoint&) = default;
    };
    struct ProxySettings {
        std::optional<ProxyEndpoint> https;
        std::optional<ProxyEndpoint> http;
        friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
    };

    // https_proxy and http_proxy (lower case only), each usable when it is a URL with a host and a port;
    // none when neither is.
    static std::optional<ProxySettings> configureProxySettings();
    // Host and port of a proxy address of kind "HTTPS" or "HTTP"; logs "Configured <kind> proxy: host:port",
    // or the warning "Invalid <kind> proxy URL: <value>" with any user name and password left out.
    static std::optional<ProxyEndpoint> parseProxyURL(std::string_view value, std::string_view kind);
};

// The address with its user information (user name and password) removed, for log lines.
std::string withoutUserInformation(std::string_view address);

} // namespace corvenna
