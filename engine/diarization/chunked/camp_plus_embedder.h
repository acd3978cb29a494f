#pragma once

#include "engine/models/download_types.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

// The CAM++ speaker-embedding models: a preprocessor ("waveform" [1, N] → "features"), run on the processor,
// and the network ("feats" → "embedding"), allowed on the GPU. They live in the campPlus repository's folder
// under the models root.
struct CampPlusModels {
    std::shared_ptr<platform::neural::Model> preprocessor;
    std::shared_ptr<platform::neural::Model> model;

    static std::filesystem::path modelFolder();
    // Makes sure both compiled models are in the folder (downloading the repository's required files unless
    // they are already there; `force` deletes the folder first) and returns it. Download errors pass through.
    static std::filesystem::path download(bool force = false,
                                          const DownloadProgressHandler& progressHandler = nullptr,
                                          std::stop_token stop = {});
    // Loads both models from the folder: "<base>.mlmodelc", else "<base>.mlpackage" compiled first. ASRError
    // processingFailed "CAM++ model not found: <base>" when neither exists; the preprocessor is tried first.
    static CampPlusModels load(const std::filesystem::path& folder);
    static CampPlusModels downloadAndLoad(const DownloadProgressHandler& progressHandler = nullptr,
                                          std::stop_token stop = {});
    // Both compiled models are there (packages do not count).
    static bool modelsExist(const std::filesystem::path& folder);
};

// Unit-length CAM++ speaker embeddings of 16-kHz mono speech, for comparing voices by cosine similarity.
// Calls on one embedder run one at a time.
class CampPlusEmbedder {
public:
    static constexpr int embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models);

    static std::unique_ptr<CampPlusEmbedder> load(const DownloadProgressHandler& progressHandler = nullptr,
                                                  std::stop_token stop = {});

    // Samples in −1…1 at 16 kHz. ASRError invalidAudioData for samples that are not finite; processingFailed
    // names a missing output; model errors pass through.
    std::vector<float> embed(std::span<const float> audio);
    // A whole audio file, mixed to mono and resampled to 16 kHz; the converter's errors pass through.
    std::vector<float> embed(const std::filesystem::path& audioFile);

    // Σ a[i] × b[i] over the shorter list (0 when the first is empty).
    static float cosine(std::span<const float> a, std::span<const float> b);

private:
    const CampPlusModels models_;
    std::mutex lock_;
};

} // namespace corvenna
