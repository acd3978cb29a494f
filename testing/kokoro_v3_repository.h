#pragma once

// The newer Kokoro generation published on a FakeModelHub from the tiny v3 model set: the language's
// manifest and the files it lists at one revision, the base checkpoint, English vocabulary and voices at
// another, and the pins that accept exactly these files. Header-only, for test executables.

#include "engine/models/repo.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_assets.h"
#include "platform/crypto.h"
#include "platform/json.h"
#include "testing/fake_model_hub.h"
#include "testing/temp_dir.h"
#include "testing/tiny_kokoro_models.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testing_support::kokoro {

struct V3Publication {
    corvenna::KokoroAneV3Pins pins;
    std::string manifest;                // the bytes served as "manifest.json"
    std::vector<std::string> assetPaths; // the manifest's paths, in order
    std::vector<std::string> basePaths;  // the base model files, repository paths
};

// 1416 bytes: the tiny vocabulary followed by spaces.
inline std::string v3VocabJson() {
    auto json = vocabJson();
    json.resize(corvenna::KokoroAneV3Assets::englishVocabBytes, ' ');
    return json;
}

// Publishes the variant's set. `editManifest` may change the manifest before it is served and pinned.
inline V3Publication publishV3(FakeModelHub& hub, corvenna::KokoroAneVariant variant,
                               const std::function<void(platform::Json&)>& editManifest = nullptr) {
    namespace fs = std::filesystem;
    namespace A = corvenna::KokoroAneV3Assets;
    const std::string repository(A::repositoryId());
    V3Publication publication;
    auto& pins = publication.pins;
    pins.assetRevision = std::string(40, 'a');
    pins.baseRevision = std::string(40, 'b');
    const auto set = modelSet("v3");

    platform::Json files = platform::Json::array();
    const auto publishAsset = [&](const std::string& path, const std::string& content) {
        files.push_back(
            {{"path", path}, {"bytes", content.size()}, {"sha256", platform::crypto::sha256Hex(content)}});
        hub.addFile(repository, A::prefix(variant) + "/" + path, {content}, pins.assetRevision);
    };
    for (const auto* folder : {"fast", "decoder"}) {
        for (const auto& bundle : fs::directory_iterator(set / folder)) {
            if (bundle.path().extension() != ".mlmodelc")
                continue;
            for (const auto& file : fs::directory_iterator(bundle.path()))
                publishAsset(std::string(folder) + "/" + bundle.path().stem().string() + ".mlpackage/" +
                                 file.path().filename().string(),
                             readFile(file.path()));
        }
    }
    publishAsset(std::string(A::nativeSourceFile), readFile(set / "fast" / "native-source.json"));
    if (variant != corvenna::KokoroAneVariant::english)
        publishAsset("vocab.json", v3VocabJson());

    const auto directory = *A::baseDirectory(variant);
    for (const auto& model : A::originalBaseModels()) {
        const auto folder = A::basePackageFolder(model, directory);
        const auto stem = fs::path(folder.substr(0, folder.size() - 1)).stem().string();
        for (const auto& file : fs::directory_iterator(set / "base" / (stem + ".mlmodelc"))) {
            const auto path = folder + file.path().filename().string();
            FakeModelHub::File published{readFile(file.path())};
            published.lfs = file.path().extension() == ".onnx"; // small files are plain git blobs
            hub.addFile(repository, path, published, pins.baseRevision);
            publication.basePaths.push_back(path);
        }
    }
    hub.addFile(repository, directory + "/README.md", {"not a model"}, pins.baseRevision);
    const std::string en(*corvenna::subPath(corvenna::Repo::kokoroAne));
    const auto voice = voicePack().binaryData();
    hub.addFile(repository, en + "/vocab.json", {v3VocabJson()}, pins.baseRevision);
    hub.addFile(repository, en + "/af_heart.bin", {voice}, pins.baseRevision);
    hub.addFile(repository,
                std::string(*corvenna::subPath(corvenna::Repo::kokoroAneZh)) + "/voices/zf_001.bin", {voice},
                pins.baseRevision);
    hub.addFile(repository,
                std::string(*corvenna::subPath(corvenna::Repo::kokoroAneJa)) + "/voices/jf_alpha.bin",
                {voice}, pins.baseRevision);
    pins.englishVocabSha256 = platform::crypto::sha256Hex(v3VocabJson());

    platform::Json manifest = {{"schema_version", 1},
                               {"language", *A::manifestLanguage(variant)},
                               {"base",
                                {{"repo_id", repository},
                                 {"revision", pins.baseRevision},
                                 {"directory", directory},
                                 {"models", std::vector<std::string>(A::originalBaseModels().begin(),
                                                                     A::originalBaseModels().end())}}},
                               {"files", files}};
    if (editManifest)
        editManifest(manifest);
    for (const auto& file : manifest["files"])
        publication.assetPaths.push_back(file["path"].get<std::string>());
    publication.manifest = manifest.dump(2);
    hub.addFile(repository, A::prefix(variant) + "/manifest.json", {publication.manifest},
                pins.assetRevision);
    const auto digest = platform::crypto::sha256Hex(publication.manifest);
    pins.englishManifestSha256 = pins.mandarinManifestSha256 = pins.japaneseManifestSha256 = digest;
    return publication;
}

} // namespace testing_support::kokoro
