#pragma once

#include "engine/foundation/corvenna_error.h"
#include "engine/models/hf_tree_lister.h"
#include "engine/models/model_name_set.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform::crypto {
class Hasher;
}

namespace corvenna {

// A compiled model folder that is missing, not a folder, or lacks "coremldata.bin" (and holds no ONNX model
// either: "model.onnx" or "<function>.onnx"). The codes are those
// of the file-system errors the model loaders report: 4 (no such file) and 259 (corrupt file).
class ModelFileError : public Error {
public:
    enum class Code { fileNoSuchFile = 4, fileReadCorruptFile = 259, fileReadNoSuchFile = 260 };
    ModelFileError(Code code, std::filesystem::path file, const std::string& message)
        : Error(message), code_(code), file_(std::move(file)) {}
    Code code() const noexcept { return code_; }
    const std::filesystem::path& file() const noexcept { return file_; }

private:
    Code code_;
    std::filesystem::path file_;
};

// The checks and upkeep of one repository's cache folder: the revision marker ".corvenna-revision", the
// missing, incomplete and truncated files, content hashes, removal after a failed load, and adoption of a
// folder filled before markers existed. No state, no locks; callers order calls on one folder.
class ModelCache {
public:
    ModelCache() = delete;

    static constexpr std::string_view revisionMarker = ".corvenna-revision";

    // The marker's trimmed text; no value when it cannot be read or is not UTF-8.
    static std::optional<std::string> readRevisionMarker(const std::filesystem::path& folder);

    // Keeps a folder whose marker names the revision (or, for "main", one without a marker); empties any
    // other one and, for a revision other than "main", writes the marker.
    static void prepareForDownload(const std::filesystem::path& folder, std::string_view revision);

    // Names with nothing at folder/name, ascending.
    static std::vector<std::string> missingModels(const std::filesystem::path& folder,
                                                  const ModelNameSet& models);
    // Names missing, or bundles (".mlmodelc") that fail the layout check or still hold a ".partial" item.
    static std::vector<std::string> incompleteFiles(const std::filesystem::path& folder,
                                                    const ModelNameSet& requiredFiles);
    // "<relative path> (<local>/<listed> bytes)" for each listed file smaller on disk than listed, ascending.
    static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                                    const std::filesystem::path& folder,
                                                    std::optional<std::string_view> subPath);

    // The local regular file has the listed size and content hash. Throws file errors other than a missing
    // file.
    static bool hasMatchingContent(const RemoteFile& file, const std::filesystem::path& local);
    // Feeds every byte of the file to the hasher, read in chunks of 1 MiB. Throws filesystem_error when the
    // file cannot be opened or read, and platform::CancellationError when `stop` is requested before a chunk.
    static void hashFile(const std::filesystem::path& file, platform::crypto::Hasher& hasher,
                         std::stop_token stop = {});

    // The error (or one nested in it) says that a file does not exist.
    static bool isMissingFile(const std::exception_ptr& error);

    // Removes the folder after a failed load; failures are logged, never thrown.
    static void purgeCorruptedCache(const std::filesystem::path& folder);

    // Creates the folder even when a plain file stands where one of its parents should be; such a file is
    // removed only when it lies below `root`, never above it.
    static void createDirectoryRobustly(const std::filesystem::path& folder,
                                        const std::filesystem::path& root);

    // Throws ModelFileError: "Model file not found: <name>", "Model path is not a directory: <name>",
    // "Missing coremldata.bin in model: <name>" (unless the folder holds an ONNX model the runtime layer
    // loads).
    static void validateCompiledModelLayout(const std::filesystem::path& bundle, std::string_view name);

    // The inventory of a folder that may be adopted: compiled bundles and regular files outside them,
    // relative to the folder. None for "main", for a folder with a marker, or for anything but a folder.
    struct LegacyContents {
        std::set<std::string> bundles;
        std::set<std::string> files;
    };
    static std::optional<LegacyContents> legacyCacheContents(const std::filesystem::path& folder,
                                                             std::string_view revision);

    // Keeps the listed files whose local copies match by size and hash, removes what does not match or is not
    // listed, and writes the marker.
    static void adoptLegacyCache(const std::filesystem::path& folder, std::string_view revision,
                                 const std::vector<RemoteFile>& files,
                                 std::optional<std::string_view> subPath);
};

} // namespace corvenna
