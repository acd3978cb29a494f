#pragma once

#include "engine/foundation/app_logger.h"
#include "platform/neural/model.h"

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

namespace corvenna {

// The StyleTTS2 stage models: the eight default models, loaded once, and the BERT and sampler models of the
// token buckets 64, 128 and 256, fetched and loaded on first use. Thread-safe; the lock guards the fields
// only, never a download or a load, so two first uses of one bucket may both load it (the later one stays).
class StyleTTS2ModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::neural::Model>;
    enum class Stage {
        textEncoder,
        bert,
        refEncoder,
        fusedDiffusionSampler,
        durationPredictor,
        fusedF0nHarSource,
        decoderPre,
        decoderUpsample,
    };

    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory,
                        platform::neural::ComputeUnits computeUnits);

    // Fetches the default set when missing and loads its eight models in stage order, each kept as soon as
    // it loads. Returns at once when the text encoder is loaded. A missing model is
    // StyleTTS2Error::modelFileNotFound, one that cannot load corruptedModel; download errors pass through.
    void loadIfNeeded(std::stop_token stop = {});

    // The stage's default model; StyleTTS2Error::notInitialized when it is not loaded.
    ModelPtr model(Stage stage) const;
    ModelPtr textEncoder() const { return model(Stage::textEncoder); }
    ModelPtr refEncoder() const { return model(Stage::refEncoder); }
    ModelPtr durationPredictor() const { return model(Stage::durationPredictor); }
    ModelPtr fusedF0nHarSource() const { return model(Stage::fusedF0nHarSource); }
    ModelPtr decoderPre() const { return model(Stage::decoderPre); }
    ModelPtr decoderUpsample() const { return model(Stage::decoderUpsample); }

    // Up to 57 tokens the default model; else the model of the smallest bucket that holds the count, fetched
    // and loaded on first use (more than 256 tokens: StyleTTS2Error::noBucketAvailable).
    ModelPtr bertModel(int tokenCount, std::stop_token stop = {});
    ModelPtr samplerModel(int tokenCount, std::stop_token stop = {});

    // The smallest bucket of at least tokenCount tokens (10 gives 64).
    static int resolveBucket(int tokenCount);
    // The folder the models were found in; StyleTTS2Error::notInitialized before loadIfNeeded reached it.
    std::filesystem::path repoDir() const;
    // Drops every model; the folder and the settings stay.
    void unload();

    // The file a stage's default model is read from, and the compute units it is loaded with.
    static std::string_view fileName(Stage stage);
    platform::neural::ComputeUnits computeUnits(Stage stage) const;

private:
    ModelPtr bucketModel(Stage stage, int tokenCount, std::stop_token stop);
    ModelPtr load(const std::filesystem::path& folder, std::string_view file,
                  platform::neural::ComputeUnits units) const;

    AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const platform::neural::ComputeUnits computeUnits_;
    mutable std::mutex mutex_;
    std::array<ModelPtr, 8> models_;
    std::map<int, ModelPtr> bucketBertModels_;
    std::map<int, ModelPtr> bucketSamplerModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

} // namespace corvenna
