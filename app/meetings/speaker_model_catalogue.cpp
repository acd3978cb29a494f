#include "app/meetings/speaker_model_catalogue.h"

#include "app/library/provider_error.h"
#include "platform/crypto.h"
#include "platform/json.h"
#include "platform/mapped_file.h"
#include "platform/resources.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vellorquin {
namespace {

constexpr std::string_view kUnreadable = "The speaker model catalogue could not be read.";

bool isDigest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A relative path that stays inside the model folder: no empty, "." or ".." part, no leading "/".
bool staysInside(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos)
        return false;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part.empty() || part == "." || part == "..")
            return false;
    return path.back() != '/';
}

} // namespace

std::string SpeakerModelCatalogue::contentDigest(const std::filesystem::path& file) {
    if (std::filesystem::file_size(file) == 0)
        return platform::crypto::sha256Hex("");
    const platform::MappedFile mapped(file);
    const auto bytes = mapped.bytes();
    return platform::crypto::sha256Hex(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::int64_t SpeakerModelCatalogue::totalBytes() const {
    std::int64_t total = 0;
    for (const SpeakerModelAsset& asset : assets)
        total += asset.byteCount;
    return total;
}

std::string SpeakerModelCatalogue::sourceURL(const SpeakerModelAsset& asset) const {
    return hubRoot + "/Harrowmere/" + repository + "/resolve/" + revision + "/" + asset.path;
}

SpeakerModelCatalogue SpeakerModelCatalogue::decode(const std::string& json) {
    SpeakerModelCatalogue catalogue;
    try {
        const platform::Json document = platform::parseJson(json);
        catalogue.repository = document.at("repository").get<std::string>();
        catalogue.revision = document.at("revision").get<std::string>();
        for (const platform::Json& file : document.at("files")) {
            SpeakerModelAsset asset{file.at("path").get<std::string>(),
                                    file.at("byteCount").get<std::int64_t>(),
                                    file.at("sha256").get<std::string>()};
            if (!staysInside(asset.path) || asset.byteCount < 0 || !isDigest(asset.sha256))
                throw ProviderError(std::string(kUnreadable));
            catalogue.assets.push_back(std::move(asset));
        }
    } catch (const platform::Json::exception&) {
        throw ProviderError(std::string(kUnreadable));
    } catch (const platform::Error&) {
        throw ProviderError(std::string(kUnreadable));
    }
    return catalogue;
}

std::string SpeakerModelCatalogue::encode() const {
    platform::Json files = platform::Json::array();
    for (const SpeakerModelAsset& asset : assets)
        files.push_back({{"path", asset.path}, {"byteCount", asset.byteCount}, {"sha256", asset.sha256}});
    return platform::Json{{"repository", repository}, {"revision", revision}, {"files", files}}.dump(2) +
           "\n";
}

SpeakerModelCatalogue SpeakerModelCatalogue::shipped() {
    const auto resources = platform::Resources::folder();
    if (!resources)
        return {};
    std::ifstream in(*resources / "Models" / std::string(kFileName), std::ios::binary);
    if (!in)
        return {};
    std::stringstream text;
    text << in.rdbuf();
    try {
        return decode(text.str());
    } catch (const ProviderError&) {
        return {}; // a damaged catalogue offers nothing rather than files it cannot vouch for
    }
}

SpeakerModelCatalogue SpeakerModelCatalogue::fromFolder(const std::filesystem::path& folder,
                                                        std::string repository, std::string revision) {
    SpeakerModelCatalogue catalogue;
    catalogue.repository = std::move(repository);
    catalogue.revision = std::move(revision);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        catalogue.assets.push_back({std::filesystem::relative(entry.path(), folder).generic_string(),
                                    static_cast<std::int64_t>(entry.file_size()),
                                    contentDigest(entry.path())});
    }
    std::sort(catalogue.assets.begin(), catalogue.assets.end(),
              [](const SpeakerModelAsset& a, const SpeakerModelAsset& b) { return a.path < b.path; });
    return catalogue;
}

} // namespace vellorquin
