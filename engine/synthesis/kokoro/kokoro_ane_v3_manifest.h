#pragma once

#include "platform/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna::KokoroAneV3Assets {

// One file of the newer generation: its path below the language's remote prefix (and below the asset
// folder), its exact size and the SHA-256 of its content as 64 lower-case hexadecimal digits.
struct File {
    std::string path;
    std::int64_t bytes = 0;
    std::string sha256;

    static File fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
    friend bool operator==(const File&, const File&) = default;
};

// A language's "manifest.json": the files of the newer generation and the base checkpoint they work with.
struct Manifest {
    struct Base {
        std::string repoId;
        std::string revision;
        std::string directory; // folder of the base models in that repository
        std::vector<std::string> models;

        static Base fromJson(const platform::Json& json, std::string_view path);
        platform::Json toJson() const;
        friend bool operator==(const Base&, const Base&) = default;
    };

    std::int64_t schemaVersion = 0;
    std::string language;
    Base base;
    std::vector<File> files;

    static Manifest fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// One entry of the hub's tree listing (and of the cached "base-index-v3.json"). `oid` is the git blob id
// (SHA-1 of "blob <size>\0<content>"), `lfs->oid` the SHA-256 of the content of a large-file entry.
struct TreeFile {
    struct LFS {
        std::string oid;

        static LFS fromJson(const platform::Json& json, std::string_view path);
        platform::Json toJson() const;
        friend bool operator==(const LFS&, const LFS&) = default;
    };

    std::string type;
    std::string path;
    std::optional<std::int64_t> size;
    std::optional<std::string> oid;
    std::optional<LFS> lfs;

    static TreeFile fromJson(const platform::Json& json, std::string_view path);
    // Absent fields are left out.
    platform::Json toJson() const;
    friend bool operator==(const TreeFile&, const TreeFile&) = default;
};

// Parse errors and missing keys throw platform::JsonDecodeError.
Manifest decodeManifest(std::string_view bytes);
std::vector<TreeFile> decodeTreeFiles(std::string_view bytes);

// The byte count equals `bytes` and the SHA-256 text equals `sha256` exactly (case counts).
bool matches(std::string_view data, const File& file);
// The size is listed and equal; then the SHA-256 text equals lfs.oid for a large-file entry, else the git
// blob SHA-1 text equals oid. An entry without size or without its digest never matches.
bool matches(std::string_view data, const TreeFile& treeFile);

// Throws KokoroAneError downloadFailed "Unsafe asset path: <path>" for an empty path, a leading "/", an
// empty,
// "." or ".." component, or any of "\", "?", "#" and "%".
void validatePath(std::string_view path);

// The manifest's files the engine downloads, in manifest order: model packages under "fast/" and
// "decoder/", "fast/native-source.json", "vocab.json" and top-level ".bin" files. Throws downloadFailed
// "Unsupported v3 manifest" unless the schema version is 1, "Unsafe asset path: ..." for the first unsafe
// path, and "Incomplete v3 manifest" for a repeated path, or when "fast/native-source.json" or a required
// package is missing.
std::vector<File> selectedFiles(const Manifest& manifest);

} // namespace corvenna::KokoroAneV3Assets
