#include "engine/synthesis/kokoro/kokoro_ane_v3_assets.h"

#include "engine/foundation/data_file.h"
#include "engine/foundation/tts_cache_directory.h"
#include "engine/models/hf_client.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_registry.h"
#include "engine/models/repo.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_voices.h"
#include "platform/crypto.h"
#include "platform/mapped_file.h"
#include "platform/private_files.h"
#include "platform/task.h"
#include "platform/url.h"

#include <algorithm>
#include <iterator>

namespace corvenna::KokoroAneV3Assets {
namespace {

namespace fs = std::filesystem;

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

// Every byte of a small file; empty when it cannot be read.
std::string readOrEmpty(const fs::path& file) {
    try {
        return readDataFile(file);
    } catch (const std::exception&) {
        return {};
    }
}

// A model file mapped into memory; none when it cannot be opened or mapped.
std::optional<platform::MappedFile> mapped(const fs::path& file) {
    try {
        return platform::MappedFile(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string_view view(const platform::MappedFile& file) {
    return {reinterpret_cast<const char*>(file.bytes().data()), file.size()};
}

void store(const fs::path& file, std::string_view bytes) {
    platform::private_files::createDirectories(file.parent_path());
    platform::private_files::writeAtomically(file, bytes);
}

std::vector<TreeFile> listBase(const Manifest& manifest, const KokoroAneV3Pins& pins,
                               const std::stop_token& stop) {
    const std::string space = ModelRegistry::baseURL() + "/api/models/" + std::string(repositoryId()) + "/";
    std::vector<TreeFile> listing;
    std::set<std::string> visited;
    std::optional<std::string> next =
        ModelRegistry::apiModels(repositoryId(), "tree/" + pins.baseRevision + "/" + manifest.base.directory +
                                                     "?recursive=true&limit=1000");
    while (next) {
        if (!visited.insert(*next).second)
            throw KokoroAneError::downloadFailed("Repeated asset listing page");
        const auto response = ModelHub::fetchWithAuth(*next, stop);
        if (response.status != 200)
            throw KokoroAneError::downloadFailed("Unable to list pinned base packages");
        auto page = decodeTreeFiles(response.body);
        listing.insert(listing.end(), std::make_move_iterator(page.begin()),
                       std::make_move_iterator(page.end()));
        next = HFClient::nextPageURL(response.headers);
        if (next && !next->starts_with(space))
            throw KokoroAneError::downloadFailed("Invalid pagination URL");
    }
    return listing;
}

void checkDependencies(const Manifest& manifest, KokoroAneVariant variant, const KokoroAneV3Pins& pins) {
    const auto& base = manifest.base;
    const std::set<std::string> models(base.models.begin(), base.models.end());
    const bool expected = manifest.language == manifestLanguage(variant) && base.repoId == repositoryId() &&
                          base.revision == pins.baseRevision && base.directory == baseDirectory(variant) &&
                          models == originalBaseModels();
    if (!expected)
        throw KokoroAneError::downloadFailed("Unexpected v3 checkpoint dependencies");
}

} // namespace

std::string_view repositoryId() {
    return remotePath(Repo::kokoro);
}

const std::set<std::string>& originalBaseModels() {
    static const std::set<std::string> models{"KokoroAlbert",  "KokoroPostAlbert", "KokoroAlignment",
                                              "KokoroProsody", "KokoroNoise_v2",   "KokoroVocoder",
                                              "KokoroTail"};
    return models;
}

std::string_view folderCode(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::english:
        return "en";
    case KokoroAneVariant::mandarin:
        return "zh";
    case KokoroAneVariant::japanese:
        return "ja";
    case KokoroAneVariant::spanish:
        return "es";
    case KokoroAneVariant::french:
        return "fr";
    }
    return "en";
}

std::string prefix(KokoroAneVariant variant) {
    if (variant == KokoroAneVariant::english)
        return std::string(remoteFolder);
    return std::string(remoteFolder) + "/" + std::string(folderCode(variant));
}

std::optional<std::string> manifestLanguage(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::english:
    case KokoroAneVariant::mandarin:
    case KokoroAneVariant::japanese:
        return std::string(folderCode(variant));
    default:
        return std::nullopt;
    }
}

// The Mandarin checkpoint has its own folder; Japanese works with the English one.
std::optional<std::string> baseDirectory(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::english:
    case KokoroAneVariant::japanese:
        return std::string(*subPath(Repo::kokoroAne));
    case KokoroAneVariant::mandarin:
        return std::string(*subPath(Repo::kokoroAneZh));
    default:
        return std::nullopt;
    }
}

std::string basePackageFolder(std::string_view model, std::string_view directory) {
    std::string name(model);
    if (name == "KokoroProsody" || name == "KokoroTail")
        name += "_v2";
    const bool compiled = name == "KokoroProsody_v2" || name == "KokoroTail_v2" ||
                          (name == "KokoroNoise_v2" && directory == *subPath(Repo::kokoroAneZh));
    return std::string(directory) + "/" + name + (compiled ? ".mlmodelc/" : ".mlpackage/");
}

fs::path cacheDirectory(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                        const KokoroAneV3Pins& pins) {
    const auto root = directory ? *directory : TtsCacheDirectory::ensure() / "Models";
    const std::string_view repository = repositoryId();
    return root / std::string(repository.substr(repository.find('/') + 1)) / std::string(remoteFolder) /
           pins.assetRevision / std::string(folderCode(variant));
}

std::string remoteURL(std::string_view path, std::string_view revision) {
    validatePath(path);
    std::string url = ModelRegistry::baseURL() + "/" + std::string(repositoryId()) + "/resolve/" +
                      std::string(revision) + "/" + std::string(path);
    if (!platform::Url::parse(url))
        throw KokoroAneError::downloadFailed("Invalid asset URL");
    return url;
}

std::string fetch(std::string_view path, std::string_view revision, std::stop_token stop) {
    return ModelHub::fetchFile(remoteURL(path, revision), "Kokoro ANE-v3 " + std::string(path), 4, 1.0,
                               std::move(stop));
}

std::vector<TreeFile> baseIndex(const Manifest& manifest, const fs::path& root, std::stop_token stop,
                                const KokoroAneV3Pins& pins) {
    std::optional<std::vector<TreeFile>> listing;
    try {
        listing = decodeTreeFiles(readOrEmpty(root / baseIndexFile));
    } catch (const std::exception&) {
    }
    if (!listing)
        listing = listBase(manifest, pins, stop);

    std::vector<std::string> folders;
    for (const auto& model : manifest.base.models)
        folders.push_back(basePackageFolder(model, manifest.base.directory));
    std::vector<TreeFile> kept;
    for (auto& entry : *listing) {
        if (entry.type != "file" || std::ranges::none_of(folders, [&](const std::string& folder) {
                return entry.path.starts_with(folder);
            }))
            continue;
        validatePath(entry.path);
        kept.push_back(std::move(entry));
    }
    const bool complete = std::ranges::all_of(folders, [&](const std::string& folder) {
        return std::ranges::any_of(kept, [&](const TreeFile& entry) {
            return entry.path == folder + std::string(packageCompletenessFile);
        });
    });
    if (!complete)
        throw KokoroAneError::downloadFailed("Pinned base packages are incomplete");
    store(root / baseIndexFile, platform::writeJson(platform::encodeJson(kept)));
    return kept;
}

fs::path ensure(KokoroAneVariant variant, const std::optional<fs::path>& directory, std::stop_token stop,
                const KokoroAneV3Pins& pins) {
    validateVariant(variant);
    const auto root = cacheDirectory(variant, directory, pins);
    platform::private_files::createDirectories(root);

    auto manifestBytes = readOrEmpty(root / manifestFile);
    if (platform::crypto::sha256Hex(manifestBytes) != pins.manifestSha256(variant)) {
        manifestBytes = fetch(prefix(variant) + "/" + std::string(manifestFile), pins.assetRevision, stop);
        if (platform::crypto::sha256Hex(manifestBytes) != pins.manifestSha256(variant))
            throw KokoroAneError::downloadFailed("Invalid pinned v3 manifest checksum");
    }
    const auto manifest = decodeManifest(manifestBytes);
    checkDependencies(manifest, variant, pins);

    for (const auto& file : selectedFiles(manifest)) {
        throwIfStopped(stop);
        const auto local = root / file.path;
        if (const auto existing = mapped(local); existing && matches(view(*existing), file))
            continue;
        const auto bytes = fetch(prefix(variant) + "/" + file.path, pins.assetRevision, stop);
        if (!matches(bytes, file))
            throw KokoroAneError::downloadFailed("Checksum mismatch: " + file.path);
        store(local, bytes);
    }

    const auto cut = manifest.base.directory.size() + 1;
    for (const auto& entry : baseIndex(manifest, root, stop, pins)) {
        throwIfStopped(stop);
        const auto local = root / "base" / entry.path.substr(std::min(cut, entry.path.size()));
        if (const auto existing = mapped(local); existing && matches(view(*existing), entry))
            continue;
        const auto bytes = fetch(entry.path, pins.baseRevision, stop);
        if (!matches(bytes, entry))
            throw KokoroAneError::downloadFailed("Checksum mismatch: " + entry.path);
        store(local, bytes);
    }

    if (variant == KokoroAneVariant::english) {
        const auto vocabMatches = [&](std::string_view bytes) {
            return bytes.size() == englishVocabBytes &&
                   platform::crypto::sha256Hex(bytes) == pins.englishVocabSha256;
        };
        if (!vocabMatches(readOrEmpty(root / "vocab.json"))) {
            const auto bytes =
                fetch(std::string(*subPath(Repo::kokoroAne)) + "/vocab.json", pins.baseRevision, stop);
            if (!vocabMatches(bytes))
                throw KokoroAneError::downloadFailed("Invalid English vocab checksum");
            store(root / "vocab.json", bytes);
        }
    }

    ensureVoice(defaultVoice(variant), variant, root, stop, pins);
    store(root / manifestFile, manifestBytes);
    return root;
}

} // namespace corvenna::KokoroAneV3Assets
