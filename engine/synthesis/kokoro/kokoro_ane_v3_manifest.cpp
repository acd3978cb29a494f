#include "engine/synthesis/kokoro/kokoro_ane_v3_manifest.h"

#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_assets.h"
#include "platform/crypto.h"

#include <algorithm>
#include <set>

namespace corvenna::KokoroAneV3Assets {
namespace {

void requireObject(const platform::Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
}

} // namespace

File File::fromJson(const platform::Json& json, std::string_view path) {
    requireObject(json, path);
    const platform::JsonObjectReader reader(json, path);
    return {reader.required<std::string>("path"), reader.required<std::int64_t>("bytes"),
            reader.required<std::string>("sha256")};
}

platform::Json File::toJson() const {
    return {{"path", path}, {"bytes", bytes}, {"sha256", sha256}};
}

Manifest::Base Manifest::Base::fromJson(const platform::Json& json, std::string_view path) {
    requireObject(json, path);
    const platform::JsonObjectReader reader(json, path);
    return {reader.required<std::string>("repo_id"), reader.required<std::string>("revision"),
            reader.required<std::string>("directory"), reader.required<std::vector<std::string>>("models")};
}

platform::Json Manifest::Base::toJson() const {
    return {{"repo_id", repoId}, {"revision", revision}, {"directory", directory}, {"models", models}};
}

Manifest Manifest::fromJson(const platform::Json& json, std::string_view path) {
    requireObject(json, path);
    const platform::JsonObjectReader reader(json, path);
    return {reader.required<std::int64_t>("schema_version"), reader.required<std::string>("language"),
            reader.required<Base>("base"), reader.required<std::vector<File>>("files")};
}

platform::Json Manifest::toJson() const {
    return {{"schema_version", schemaVersion},
            {"language", language},
            {"base", base.toJson()},
            {"files", platform::encodeJson(files)}};
}

TreeFile::LFS TreeFile::LFS::fromJson(const platform::Json& json, std::string_view path) {
    requireObject(json, path);
    return {platform::JsonObjectReader(json, path).required<std::string>("oid")};
}

platform::Json TreeFile::LFS::toJson() const {
    return {{"oid", oid}};
}

TreeFile TreeFile::fromJson(const platform::Json& json, std::string_view path) {
    requireObject(json, path);
    const platform::JsonObjectReader reader(json, path);
    return {reader.required<std::string>("type"), reader.required<std::string>("path"),
            reader.optional<std::int64_t>("size"), reader.optional<std::string>("oid"),
            reader.optional<LFS>("lfs")};
}

platform::Json TreeFile::toJson() const {
    platform::Json json = {{"type", type}, {"path", path}};
    if (size)
        json["size"] = *size;
    if (oid)
        json["oid"] = *oid;
    if (lfs)
        json["lfs"] = lfs->toJson();
    return json;
}

Manifest decodeManifest(std::string_view bytes) {
    return platform::decodeJson<Manifest>(platform::parseJson(bytes), "");
}

std::vector<TreeFile> decodeTreeFiles(std::string_view bytes) {
    return platform::decodeJson<std::vector<TreeFile>>(platform::parseJson(bytes), "");
}

bool matches(std::string_view data, const File& file) {
    return static_cast<std::int64_t>(data.size()) == file.bytes &&
           platform::crypto::sha256Hex(data) == file.sha256;
}

bool matches(std::string_view data, const TreeFile& treeFile) {
    if (!treeFile.size || *treeFile.size != static_cast<std::int64_t>(data.size()))
        return false;
    if (treeFile.lfs)
        return platform::crypto::sha256Hex(data) == treeFile.lfs->oid;
    if (!treeFile.oid)
        return false;
    std::string blob = "blob " + std::to_string(data.size());
    blob.push_back('\0');
    blob.append(data);
    return platform::crypto::hex(platform::crypto::sha1(blob)) == *treeFile.oid;
}

void validatePath(std::string_view path) {
    bool safe =
        !path.empty() && !path.starts_with('/') && path.find_first_of("\\?#%") == std::string_view::npos;
    for (std::size_t start = 0; safe;) {
        const auto slash = path.find('/', start);
        const auto piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        safe = !piece.empty() && piece != "." && piece != "..";
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    if (!safe)
        throw KokoroAneError::downloadFailed("Unsafe asset path: " + std::string(path));
}

std::vector<File> selectedFiles(const Manifest& manifest) {
    if (manifest.schemaVersion != 1)
        throw KokoroAneError::downloadFailed("Unsupported v3 manifest");
    for (const auto& file : manifest.files)
        validatePath(file.path);
    std::vector<File> kept;
    std::set<std::string, std::less<>> paths;
    bool distinct = true;
    for (const auto& file : manifest.files) {
        const std::string_view path = file.path;
        const bool package = (path.starts_with("fast/") || path.starts_with("decoder/")) &&
                             path.find(".mlpackage/") != path.npos;
        const bool topLevelBin = path.find('/') == path.npos && path.ends_with(".bin");
        if (package || path == nativeSourceFile || path == "vocab.json" || topLevelBin) {
            distinct = paths.insert(file.path).second && distinct;
            kept.push_back(file);
        }
    }
    const bool complete = distinct && paths.contains(nativeSourceFile) &&
                          std::ranges::all_of(requiredManifestPackages, [&](std::string_view package) {
                              return paths.contains(std::string(package) + ".mlpackage/" +
                                                    std::string(packageCompletenessFile));
                          });
    if (!complete)
        throw KokoroAneError::downloadFailed("Incomplete v3 manifest");
    return kept;
}

} // namespace corvenna::KokoroAneV3Assets
