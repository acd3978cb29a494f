#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/synthesis/luxtts/luxtts_tokenizer.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace corvenna {

// The LuxTTS model files and loaded models: the repository (downloaded when a file is missing), the text
// encoder and flow-matching decoder of one variant ("gpu" or "ane"; any other name is a folder name too) and
// the token list, loaded by loadIfNeeded; each vocoder bucket loaded on first use. Thread-safe: one mutex
// guards the fields and is never held across a download or a model load.
class LuxTtsModelStore {
public:
    using ComputeUnits = platform::neural::ComputeUnits;

    // Touches no file. `directory` holds the repository folder; none means the default cache root.
    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<ComputeUnits> computeUnitsOverride = std::nullopt);

    // Returns at once when the text encoder is loaded. Otherwise ensures the files and loads the text
    // encoder, the decoder and the token list; each model stays stored as soon as it loaded. Throws the
    // downloader's errors, LuxTtsError modelFileNotFound / corruptedModel naming the relative file, the
    // tokenizer's errors, and a cancellation.
    void loadIfNeeded(const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});

    // Each throws LuxTtsError notInitialized when absent.
    std::shared_ptr<platform::neural::Model> textEncoder() const;
    std::shared_ptr<platform::neural::Model> fmDecoder() const;
    std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;
    // "vocoder/Vocoder282.mlmodelc" for bucket 282, "vocoder/Vocoder555.mlmodelc" for any other, loaded once
    // and kept under the bucket asked for. Throws notInitialized before the repository folder is known, and
    // the load errors of loadIfNeeded (nothing stored then).
    std::shared_ptr<platform::neural::Model> vocoder(int bucket);

    // Drops the models and the token list; the repository folder stays known.
    void unload();

    const std::string& variant() const { return variant_; }
    std::optional<std::filesystem::path> repoDirectory() const;
    // The compute units of the text encoder and decoder, and of the vocoders.
    ComputeUnits encoderComputeUnits() const;
    ComputeUnits vocoderComputeUnits() const;

private:
    std::shared_ptr<platform::neural::Model> loadModel(const std::filesystem::path& repoDir,
                                                       const std::string& fileName, ComputeUnits units) const;

    const AppLogger logger_{"LuxTtsModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const std::string variant_;
    const std::optional<ComputeUnits> computeUnitsOverride_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<platform::neural::Model> textEncoderModel_;
    std::shared_ptr<platform::neural::Model> fmDecoderModel_;
    std::map<int, std::shared_ptr<platform::neural::Model>> vocoderModels_;
    std::shared_ptr<const LuxTtsTokenizer> loadedTokenizer_;
};

} // namespace corvenna
