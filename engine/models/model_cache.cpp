#include "engine/models/model_cache.h"

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/models/repository_path.h"
#include "platform/ascii.h"
#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/neural/onnx/onnx_backend.h"
#include "platform/private_files.h"
#include "platform/task.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace corvenna {
namespace {

const AppLogger& logger() {
    static const AppLogger shared("DownloadUtils");
    return shared;
}

constexpr std::size_t kHashChunk = 1'048'576;
// Git blobs of the hub are small text and config files (large files live in LFS and carry a SHA-256); a
// blob above this is not hashed in memory and counts as not matching, so it is fetched again.
constexpr std::uintmax_t kLargestGitBlobHashed = 256ull * 1024 * 1024;

bool itemExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

void removeAll(const std::filesystem::path& path) {
    std::filesystem::remove_all(path);
}

// Removes a file or folder; an item that is already gone is not an error.
void removeIfPresent(const std::filesystem::path& path) {
    try {
        std::filesystem::remove_all(path);
    } catch (...) {
        if (!ModelCache::isMissingFile(std::current_exception()))
            throw;
    }
}

std::string hexOf(std::string_view bytes) {
    return platform::crypto::hex(bytes);
}

std::string sha256OfFile(const std::filesystem::path& file) {
    platform::crypto::Sha256Hasher hasher;
    ModelCache::hashFile(file, hasher);
    return hexOf(hasher.finish());
}

std::optional<std::string> gitBlobSha1OfFile(const std::filesystem::path& file, std::uintmax_t size) {
    if (size > kLargestGitBlobHashed)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("Could not read the file", file,
                                                std::make_error_code(std::errc(errno)));
    std::string data = "blob " + std::to_string(size);
    data.push_back('\0');
    data.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::filesystem::filesystem_error("Could not read the file", file,
                                                std::make_error_code(std::errc::io_error));
    return hexOf(platform::crypto::sha1(data));
}

bool isLowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string relativeTo(std::string_view path, std::optional<std::string_view> subPath) {
    return std::string(subPath ? withoutPrefixFolder(path, *subPath) : path);
}

} // namespace

std::optional<std::string> ModelCache::readRevisionMarker(const std::filesystem::path& folder) {
    std::ifstream in(folder / revisionMarker, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !platform::unicode::isValidUtf8(text))
        return std::nullopt;
    return std::string(platform::unicode::trimmed(text));
}

void ModelCache::prepareForDownload(const std::filesystem::path& folder, std::string_view revision) {
    const auto marker = readRevisionMarker(folder);
    const bool markerReadable = itemExists(folder / revisionMarker);
    if ((!markerReadable && revision == "main") || (marker && *marker == revision)) {
        platform::private_files::createDirectories(folder);
        return;
    }
    if (itemExists(folder))
        removeAll(folder);
    platform::private_files::createDirectories(folder);
    if (revision != "main")
        platform::private_files::writeAtomically(folder / revisionMarker, std::string(revision) + "\n");
}

std::vector<std::string> ModelCache::missingModels(const std::filesystem::path& folder,
                                                   const ModelNameSet& models) {
    std::vector<std::string> missing;
    for (const auto& name : models) {
        if (!isSafeRepositoryPath(name) || !itemExists(folder / name))
            missing.push_back(name);
    }
    std::sort(missing.begin(), missing.end());
    return missing;
}

std::vector<std::string> ModelCache::incompleteFiles(const std::filesystem::path& folder,
                                                     const ModelNameSet& requiredFiles) {
    std::vector<std::string> incomplete;
    for (const auto& name : requiredFiles) {
        if (!isSafeRepositoryPath(name)) {
            incomplete.push_back(name);
            continue;
        }
        const auto item = folder / name;
        if (!name.ends_with(".mlmodelc")) {
            if (!itemExists(item))
                incomplete.push_back(name);
            continue;
        }
        try {
            validateCompiledModelLayout(item, name);
        } catch (const ModelFileError&) {
            incomplete.push_back(name);
            continue;
        }
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(item, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->path().extension() == ".partial") {
                incomplete.push_back(name);
                break;
            }
        }
    }
    std::sort(incomplete.begin(), incomplete.end());
    return incomplete;
}

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile>& remote,
                                                     const std::filesystem::path& folder,
                                                     std::optional<std::string_view> subPath) {
    std::vector<std::string> lines;
    for (const auto& file : remote) {
        if (file.size <= 0)
            continue;
        const std::string relative = relativeTo(file.path, subPath);
        std::int64_t local = 0;
        std::error_code error;
        if (isSafeRepositoryPath(relative)) {
            const auto size = std::filesystem::file_size(folder / relative, error);
            local = error ? 0 : static_cast<std::int64_t>(size);
        }
        if (local < file.size) {
            lines.push_back(relative + " (" + std::to_string(local) + "/" + std::to_string(file.size) +
                            " bytes)");
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool ModelCache::hasMatchingContent(const RemoteFile& file, const std::filesystem::path& local) {
    if (!file.contentID)
        return false;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(local, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw std::filesystem::filesystem_error("Could not read the attributes", local, error);
    if (!std::filesystem::exists(status) || !std::filesystem::is_regular_file(status))
        return false;
    const auto size = std::filesystem::file_size(local, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory)
            return false;
        throw std::filesystem::filesystem_error("Could not read the attributes", local, error);
    }
    if (file.size >= 0 && static_cast<std::uintmax_t>(file.size) != size)
        return false;
    const bool lfs = file.contentID->kind == RemoteFile::ContentID::Kind::lfsSHA256;
    const std::string expected = platform::ascii::lowercased(file.contentID->hex);
    if (!isLowerHex(expected, lfs ? 64 : 40))
        return false;
    try {
        if (lfs)
            return sha256OfFile(local) == expected;
        const auto digest = gitBlobSha1OfFile(local, size);
        return digest && *digest == expected;
    } catch (...) {
        if (isMissingFile(std::current_exception()))
            return false;
        throw;
    }
}

void ModelCache::hashFile(const std::filesystem::path& file, platform::crypto::Hasher& hasher,
                          std::stop_token stop) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("Could not read the file", file,
                                                std::make_error_code(std::errc(errno)));
    std::string chunk(kHashChunk, '\0');
    while (in) {
        // A file of gigabytes takes seconds: a cancel must not wait for its end.
        if (stop.stop_requested())
            throw platform::CancellationError();
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (in.gcount() > 0)
            hasher.update(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad())
        throw std::filesystem::filesystem_error("Could not read the file", file,
                                                std::make_error_code(std::errc::io_error));
}

bool ModelCache::isMissingFile(const std::exception_ptr& error) {
    std::exception_ptr current = error;
    for (int depth = 0; current && depth < 64; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const ModelFileError& e) {
            if (e.code() == ModelFileError::Code::fileNoSuchFile ||
                e.code() == ModelFileError::Code::fileReadNoSuchFile)
                return true;
        } catch (const std::filesystem::filesystem_error& e) {
            if (e.code() == std::errc::no_such_file_or_directory)
                return true;
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::no_such_file_or_directory)
                return true;
        } catch (const platform::SystemError& e) {
            if (e.code() == ENOENT)
                return true;
        } catch (...) {
        }
        try {
            std::rethrow_exception(current);
        } catch (const std::nested_exception& nested) {
            current = nested.nested_ptr();
        } catch (...) {
            current = nullptr;
        }
    }
    return false;
}

void ModelCache::purgeCorruptedCache(const std::filesystem::path& folder) {
    std::error_code error;
    if (!itemExists(folder))
        return;
    std::filesystem::remove_all(folder, error);
    if (!error) {
        logger().info("Successfully deleted corrupted cache at " + folder.string());
        return;
    }
    logger().warning("Failed to delete cache: " + error.message());
    logger().info("Will attempt to overwrite during re-download");
}

void ModelCache::createDirectoryRobustly(const std::filesystem::path& folder,
                                         const std::filesystem::path& root) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return;
    const auto target = folder.lexically_normal();
    const auto base = root.lexically_normal();
    std::filesystem::path prefix;
    for (const auto& component : target) {
        prefix /= component;
        if (prefix == target.root_path())
            continue;
        const auto status = std::filesystem::symlink_status(prefix, error);
        if (!std::filesystem::exists(status)) {
            platform::private_files::createDirectories(target);
            return;
        }
        if (std::filesystem::is_directory(std::filesystem::status(prefix, error)))
            continue;
        // Only what lies below the models root is ours to replace.
        const auto relative = prefix.lexically_relative(base);
        if (relative.empty() || relative == "." || *relative.begin() == "..") {
            throw std::filesystem::filesystem_error("A file blocks the models folder", prefix,
                                                    std::make_error_code(std::errc::not_a_directory));
        }
        logger().warning("Removing file blocking directory creation: " + prefix.string());
        std::filesystem::remove(prefix);
        std::filesystem::create_directory(prefix);
    }
}

void ModelCache::validateCompiledModelLayout(const std::filesystem::path& bundle, std::string_view name) {
    std::error_code error;
    const auto status = std::filesystem::status(bundle, error);
    if (!std::filesystem::exists(status)) {
        throw ModelFileError(ModelFileError::Code::fileNoSuchFile, bundle,
                             "Model file not found: " + std::string(name));
    }
    if (!std::filesystem::is_directory(status)) {
        throw ModelFileError(ModelFileError::Code::fileReadCorruptFile, bundle,
                             "Model path is not a directory: " + std::string(name));
    }
    // A folder the ONNX back end loads is complete without the other runtime's file.
    if (!itemExists(bundle / "coremldata.bin") && !platform::neural::isOnnxModelFolder(bundle)) {
        logger().error("Missing coremldata.bin in " + std::string(name));
        throw ModelFileError(ModelFileError::Code::fileReadCorruptFile, bundle / "coremldata.bin",
                             "Missing coremldata.bin in model: " + std::string(name));
    }
}

std::optional<ModelCache::LegacyContents> ModelCache::legacyCacheContents(const std::filesystem::path& folder,
                                                                          std::string_view revision) {
    if (revision == "main" || itemExists(folder / revisionMarker))
        return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error)))
        return std::nullopt;
    LegacyContents contents;
    if (folder.extension() == ".mlmodelc")
        contents.bundles.insert("");
    auto it = std::filesystem::recursive_directory_iterator(folder, error);
    if (error)
        return contents;
    for (; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const std::string relative = it->path().lexically_relative(folder).generic_string();
        if (it->path().extension() == ".mlmodelc") {
            contents.bundles.insert(relative);
            it.disable_recursion_pending();
            continue;
        }
        if (relative.ends_with(".partial") || relative.ends_with(".partial.etag"))
            continue;
        std::error_code statusError;
        const auto status = it->symlink_status(statusError);
        if (statusError) {
            if (statusError == std::errc::no_such_file_or_directory)
                continue;
            throw std::filesystem::filesystem_error("Could not read the attributes", it->path(), statusError);
        }
        if (std::filesystem::is_regular_file(status))
            contents.files.insert(relative);
    }
    return contents;
}

void ModelCache::adoptLegacyCache(const std::filesystem::path& folder, std::string_view revision,
                                  const std::vector<RemoteFile>& files,
                                  std::optional<std::string_view> subPath) {
    const auto contents = legacyCacheContents(folder, revision);
    if (!contents)
        return;
    std::set<std::string> expectedBundles, expectedFiles, mismatchedBundles;
    std::vector<std::filesystem::path> toRemove;
    std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> matching;
    const bool folderIsBundle = folder.extension() == ".mlmodelc";

    for (const auto& file : files) {
        const std::string relative = relativeTo(file.path, subPath);
        if (!isSafeRepositoryPath(relative))
            continue;
        std::optional<std::string> bundle;
        if (folderIsBundle) {
            bundle = "";
        } else {
            std::string joined;
            std::size_t start = 0;
            while (start <= relative.size()) {
                const auto slash = relative.find('/', start);
                const std::string piece =
                    relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
                joined += (joined.empty() ? "" : "/") + piece;
                if (piece.ends_with(".mlmodelc")) {
                    bundle = joined;
                    break;
                }
                if (slash == std::string::npos)
                    break;
                start = slash + 1;
            }
        }
        if (bundle)
            expectedBundles.insert(*bundle);
        expectedFiles.insert(relative);
        const auto local = folder / relative;
        if (hasMatchingContent(file, local)) {
            matching.emplace_back(local, bundle);
        } else if (bundle) {
            mismatchedBundles.insert(*bundle);
        } else {
            toRemove.push_back(local);
        }
    }

    std::set<std::string> badBundles = mismatchedBundles;
    for (const auto& bundle : contents->bundles) {
        if (!expectedBundles.contains(bundle))
            badBundles.insert(bundle);
    }
    for (const auto& stray : contents->files) {
        if (!expectedFiles.contains(stray))
            toRemove.push_back(folder / stray);
    }

    std::vector<std::filesystem::path> removals;
    for (const auto& bundle : badBundles)
        removals.push_back(bundle.empty() ? folder : folder / bundle);
    removals.insert(removals.end(), toRemove.begin(), toRemove.end());
    for (const auto& url : toRemove) {
        removals.push_back(url.string() + ".partial");
        removals.push_back(url.string() + ".partial.etag");
    }
    for (const auto& [url, bundle] : matching) {
        if (bundle && badBundles.contains(*bundle))
            continue;
        removals.push_back(url.string() + ".partial");
        removals.push_back(url.string() + ".partial.etag");
    }
    for (const auto& item : removals)
        removeIfPresent(item);

    platform::private_files::createDirectories(folder);
    platform::private_files::writeAtomically(folder / revisionMarker, std::string(revision) + "\n");
}

} // namespace corvenna
