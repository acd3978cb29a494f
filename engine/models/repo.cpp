#include "engine/models/repo.h"

namespace corvenna {
namespace {

// What the raw value does not say by itself. A case absent from a table keeps the default: no sub-folder
// (and so the remote path is the raw value), and the folder-name rule.
struct SubFolder {
    Repo repo;
    std::string_view remotePath;
    std::string_view subPath;
};

constexpr SubFolder kSubFolders[] = {
    {Repo::parakeetEou160, "Harrowmere/parakeet-eou-streaming-coreml", "160ms"},
    {Repo::parakeetEou320, "Harrowmere/parakeet-eou-streaming-coreml", "320ms"},
    {Repo::parakeetEou1280, "Harrowmere/parakeet-eou-streaming-coreml", "1280ms"},
    // The repository keeps each chunk size in a model folder whose name differs from the id's last segment.
    {Repo::nemotronStreaming2240, "Harrowmere/nemotron-streaming-en-coreml", "nemotron_coreml_2240ms"},
    {Repo::nemotronStreaming1120, "Harrowmere/nemotron-streaming-en-coreml", "nemotron_coreml_1120ms"},
    {Repo::nemotronStreaming560, "Harrowmere/nemotron-streaming-en-coreml", "nemotron_coreml_560ms"},
    {Repo::kokoroAne, "Harrowmere/kokoro-speech-coreml", "en"},
    {Repo::kokoroAneZh, "Harrowmere/kokoro-speech-coreml", "zh"},
    {Repo::kokoroAneJa, "Harrowmere/kokoro-speech-coreml", "ja"},
    {Repo::lseendAmi, "Harrowmere/ls-eend-diarizer-coreml", "fp16/ami"},
    {Repo::lseendCallHome, "Harrowmere/ls-eend-diarizer-coreml", "fp16/callhome"},
    {Repo::lseendDihard2, "Harrowmere/ls-eend-diarizer-coreml", "fp16/dihard2"},
    {Repo::lseendDihard3, "Harrowmere/ls-eend-diarizer-coreml", "fp16/dihard3"},
    {Repo::cohereTranscribeCoreml, "Harrowmere/cohere-transcribe-coreml", "q8"},
    {Repo::styletts2, "Harrowmere/styletts2-coreml", "iter3/compiled"},
    {Repo::tonquilMicro, "Harrowmere/tonquil-tts-coreml", "micro"},
    {Repo::tonquilNano, "Harrowmere/tonquil-tts-coreml", "nano"},
    {Repo::plinsetInt8, "Harrowmere/plinset-tts-coreml", "int8"},
    {Repo::plinsetFp32, "Harrowmere/plinset-tts-coreml", "fp32"},
};

struct FixedFolder {
    Repo repo;
    std::string_view folder;
};

constexpr FixedFolder kFixedFolders[] = {
    // The name unchanged, suffix and sub-folder included.
    {Repo::parakeetCtc110m, "parakeet-ctc-spotter-110m-coreml"},
    {Repo::parakeetCtc06b, "parakeet-ctc-spotter-0.6b-coreml"},
    {Repo::kokoroAne, "kokoro-speech-coreml/en"},
    {Repo::kokoroAneZh, "kokoro-speech-coreml/zh"},
    {Repo::kokoroAneJa, "kokoro-speech-coreml/ja"},
    {Repo::tonquilMicro, "tonquil-tts-coreml/micro"},
    {Repo::tonquilNano, "tonquil-tts-coreml/nano"},
    {Repo::plinsetInt8, "plinset-tts-coreml/int8"},
    {Repo::plinsetFp32, "plinset-tts-coreml/fp32"},
    // Short family folders.
    {Repo::parakeetJa, "parakeet-ja"},
    {Repo::nemotronMultilingual, "nemotron-multilingual"},
    {Repo::kokoro, "kokoro"},
    {Repo::sortformer, "sortformer"},
    {Repo::styletts2, "styletts2"},
    // A family folder with one folder per variant.
    {Repo::parakeetEou160, "parakeet-eou/160ms"},
    {Repo::parakeetEou320, "parakeet-eou/320ms"},
    {Repo::parakeetEou1280, "parakeet-eou/1280ms"},
    {Repo::nemotronStreaming2240, "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "nemotron-streaming/560ms"},
    {Repo::lseendAmi, "ls-eend/ami"},
    {Repo::lseendCallHome, "ls-eend/callhome"},
    {Repo::lseendDihard2, "ls-eend/dihard2"},
    {Repo::lseendDihard3, "ls-eend/dihard3"},
    {Repo::cohereTranscribeCoreml, "cohere-transcribe/q8"},
};

// The diarizer's files are fetched from one fixed commit, so that its models and parameters always match.
constexpr std::string_view kDiarizerRevision = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

const SubFolder* subFolderOf(Repo repo) {
    for (const auto& entry : kSubFolders) {
        if (entry.repo == repo)
            return &entry;
    }
    return nullptr;
}

} // namespace

std::optional<Repo> repoFromRawValue(std::string_view text) {
    return platform::fromString<Repo>(text);
}

std::string_view rawValue(Repo repo) {
    return platform::toString(repo);
}

std::string_view name(Repo repo) {
    return rawValue(repo).substr(kRepoOwner.size() + 1);
}

std::string_view remotePath(Repo repo) {
    if (const auto* entry = subFolderOf(repo))
        return entry->remotePath;
    return rawValue(repo);
}

std::optional<std::string_view> subPath(Repo repo) {
    if (const auto* entry = subFolderOf(repo))
        return entry->subPath;
    return std::nullopt;
}

std::string folderName(Repo repo) {
    for (const auto& entry : kFixedFolders) {
        if (entry.repo == repo)
            return std::string(entry.folder);
    }
    static constexpr std::string_view suffix = "-coreml";
    std::string folder(name(repo));
    for (auto at = folder.find(suffix); at != std::string::npos; at = folder.find(suffix, at)) {
        folder.erase(at, suffix.size());
    }
    return folder;
}

std::string_view revision(Repo repo) {
    return repo == Repo::diarizer ? kDiarizerRevision : "main";
}

} // namespace corvenna
