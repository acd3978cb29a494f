#pragma once

#include "app/transcription/whisper_model_hub.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellorquin {

// One file of the speaker models, checked by size and content before it is used.
struct SpeakerModelAsset {
    std::string path; // relative to the model folder, "/"-separated
    std::int64_t byteCount = 0;
    std::string sha256; // 64 lower-case hexadecimal digits

    friend bool operator==(const SpeakerModelAsset&, const SpeakerModelAsset&) = default;
};

// The speaker models of one pinned revision of the speech engine's repository on the public model hub: the
// files of the four ONNX model folders, the PLDA parameters and the licence and provenance files, in path
// order. A data file ("speaker-models.json" in the resources' "Models") that is generated from a model
// folder; the hub's address and domains are deployment values, which tests point at a local server.
struct SpeakerModelCatalogue {
    static constexpr std::string_view kFileName = "speaker-models.json";

    std::string hubRoot =
        "https://huggingface.co"; // a file's address: root/Harrowmere/repository/resolve/...
    std::string repository = "speaker-diarization-onnx";
    std::string revision;
    std::vector<SpeakerModelAsset> assets;
    WhisperModelHub hub; // the hub's domains, which redirects may reach

    // No assets: the models are not published for this version, and nothing can be installed.
    bool available() const { return !assets.empty(); }
    std::int64_t totalBytes() const;
    std::string sourceURL(const SpeakerModelAsset& asset) const;

    // {"repository", "revision", "files": [{"path", "byteCount", "sha256"}]}; throws ProviderError
    // "The speaker model catalogue could not be read." for any other shape, a path that leaves the folder
    // or a digest that is not 64 lower-case hexadecimal digits.
    static SpeakerModelCatalogue decode(const std::string& json);
    std::string encode() const;
    // The catalogue the application ships, from the resources folder; without the file an empty one.
    static SpeakerModelCatalogue shipped();
    // The SHA-256 of a file's content, 64 lower-case hexadecimal digits; read through a memory map.
    static std::string contentDigest(const std::filesystem::path& file);
    // Every regular file below `folder`, in path order, with its size and digest: how the data file is made.
    static SpeakerModelCatalogue fromFolder(const std::filesystem::path& folder, std::string repository,
                                            std::string revision);
};

} // namespace vellorquin
