#pragma once

#include "engine/models/download_types.h"
#include "engine/synthesis/neutts/neu_tts_bpe_tokenizer.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace corvenna {

// The loaded NeuTTS set: prompt prefill, stateful one-token decode, the neural codec, the tokenizer and the
// repository folder (the speakers' reference files are read from it at every synthesis). Copies share the
// models and the tokenizer, which are only read.
struct NeuTtsModels {
    std::shared_ptr<platform::neural::Model> prefill;
    std::shared_ptr<platform::neural::Model> decode;
    std::shared_ptr<platform::neural::Model> codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;

    // Finds the files in the cache root (the caller's folder, else "Models" in the synthesis cache), or
    // downloads the repository and then each missing speaker reference, and loads the three models and the
    // tokenizer. Throws the download's errors, ModelRegistry::Error for an invalid reference address,
    // AssetDownloader::Error (status 404, ...) for a refused reference (no file written), the runtime's load
    // errors and the tokenizer's errors.
    static NeuTtsModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                             const DownloadProgressHandler& progressHandler = nullptr,
                             std::stop_token stop = {});

    // The repository folder under the cache root: the repository's name without "-coreml".
    static std::filesystem::path repositoryFolder(const std::filesystem::path& cacheRoot);
    // "samples/<speaker>.json"
    static std::string referenceFile(std::string_view speaker);
};

} // namespace corvenna
