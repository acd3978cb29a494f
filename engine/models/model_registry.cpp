#include "engine/models/model_registry.h"

#include "engine/foundation/app_logger.h"
#include "engine/models/model_environment.h"
#include "platform/url.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace corvenna {
namespace {

struct RegistryState {
    std::mutex mutex;
    std::optional<std::string> customBaseURL;
    ModelRegistry::OverrideTable repoOverrides;
    ModelRegistry::OverrideTable revisionOverrides;
};

RegistryState& state() {
    static RegistryState shared;
    return shared;
}

const AppLogger& logger() {
    static const AppLogger shared("ModelRegistry");
    return shared;
}

// Keys longest first; equal lengths keep the table's order (two keys of one length never both match).
std::vector<std::string> keysLongestFirst(const ModelRegistry::OverrideTable& table) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : table)
        keys.push_back(key);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return keys;
}

bool keyMatches(std::string_view key, std::string_view path) {
    return path == key || (path.starts_with(key) && path.size() > key.size() && path[key.size()] == '/');
}

std::string checkedURL(std::string text) {
    if (!platform::Url::parse(text))
        throw ModelRegistry::Error(std::move(text));
    return text;
}

} // namespace

ModelRegistry::Error::Error(std::string text)
    : corvenna::Error("Invalid URL construction: " + text), text_(text) {}

std::string ModelRegistry::baseURL() {
    {
        std::lock_guard lock(state().mutex);
        if (state().customBaseURL)
            return *state().customBaseURL;
    }
    return model_environment::registryURL().value_or(std::string(publicHubURL));
}

void ModelRegistry::setBaseURL(std::string base) {
    std::lock_guard lock(state().mutex);
    state().customBaseURL = std::move(base);
}

ModelRegistry::OverrideTable ModelRegistry::repoOverrides() {
    std::lock_guard lock(state().mutex);
    return state().repoOverrides;
}

void ModelRegistry::setRepoOverrides(OverrideTable table) {
    std::lock_guard lock(state().mutex);
    state().repoOverrides = std::move(table);
}

ModelRegistry::OverrideTable ModelRegistry::revisionOverrides() {
    std::lock_guard lock(state().mutex);
    return state().revisionOverrides;
}

void ModelRegistry::setRevisionOverrides(OverrideTable table) {
    std::lock_guard lock(state().mutex);
    state().revisionOverrides = std::move(table);
}

std::string ModelRegistry::mapRepoPath(std::string_view path) {
    const OverrideTable table = repoOverrides();
    for (const auto& key : keysLongestFirst(table)) {
        if (keyMatches(key, path))
            return table.at(key) + std::string(path.substr(key.size()));
    }
    return std::string(path);
}

std::string ModelRegistry::mapRevision(std::string_view path, std::string_view defaultRevision) {
    const OverrideTable table = revisionOverrides();
    for (const auto& key : keysLongestFirst(table)) {
        if (keyMatches(key, path))
            return table.at(key);
    }
    return std::string(defaultRevision);
}

std::string ModelRegistry::resolveModel(std::string_view repoPath, std::string_view filePath,
                                        std::string_view revision) {
    return checkedURL(baseURL() + "/" + mapRepoPath(repoPath) + "/resolve/" + std::string(revision) + "/" +
                      std::string(filePath));
}

std::string ModelRegistry::apiModels(std::string_view repoPath, std::string_view subPath) {
    return checkedURL(baseURL() + "/api/models/" + mapRepoPath(repoPath) + "/" + std::string(subPath));
}

std::string ModelRegistry::apiDatasets(std::string_view datasetPath, std::string_view subPath) {
    return checkedURL(baseURL() + "/api/datasets/" + std::string(datasetPath) + "/" + std::string(subPath));
}

std::string ModelRegistry::resolveDataset(std::string_view datasetPath, std::string_view filePath,
                                          std::string_view revision) {
    return checkedURL(resolveDatasetBase(datasetPath, revision) + "/" + std::string(filePath));
}

std::string ModelRegistry::resolveDatasetBase(std::string_view datasetPath, std::string_view revision) {
    return baseURL() + "/datasets/" + std::string(datasetPath) + "/resolve/" + std::string(revision);
}

std::optional<ModelRegistry::ProxySettings> ModelRegistry::configureProxySettings() {
    ProxySettings settings;
    if (const auto value = model_environment::httpsProxy())
        settings.https = parseProxyURL(*value, "HTTPS");
    if (const auto value = model_environment::httpProxy())
        settings.http = parseProxyURL(*value, "HTTP");
    if (!settings.https && !settings.http)
        return std::nullopt;
    return settings;
}

std::optional<ModelRegistry::ProxyEndpoint> ModelRegistry::parseProxyURL(std::string_view value,
                                                                         std::string_view kind) {
    const auto url = platform::Url::parse(value);
    if (!url || !url->host || url->host->empty() || !url->port) {
        logger().warning("Invalid " + std::string(kind) + " proxy URL: " + withoutUserInformation(value));
        return std::nullopt;
    }
    if (kind != "HTTPS" && kind != "HTTP")
        return std::nullopt;
    logger().info("Configured " + std::string(kind) + " proxy: " + *url->host + ":" +
                  std::to_string(*url->port));
    return ProxyEndpoint{*url->host, *url->port};
}

std::string withoutUserInformation(std::string_view address) {
    // The authority starts after "//" (or at the start of a scheme-less "user:pass@host:port") and ends at
    // the first "/", "?" or "#"; user information is whatever comes before its last "@".
    const auto slashes = address.find("//");
    const std::size_t start = slashes == std::string_view::npos ? 0 : slashes + 2;
    const auto end = std::min(address.find_first_of("/?#", start), address.size());
    const auto at = address.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos)
        return std::string(address);
    return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

} // namespace corvenna
