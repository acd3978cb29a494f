#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/supertonic3/supertonic3_config.h"
#include "engine/synthesis/supertonic3/supertonic3_vector_estimator.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace corvenna {

// Loads and holds the four Supertonic-3 models (text encoder, duration predictor, vocoder, vector
// estimator), the optional "tts.json" settings and the repository folder, until unload(). Thread-safe: the
// lock guards the fields only, never a download, a model load or a prediction; models are handed out as
// shared pointers, so an unload during a synthesis lets the running call finish its model call and fail at
// its next read with notInitialized.
class Supertonic3ModelStore {
public:
    using Model = platform::neural::Model;

    struct Estimator {
        std::shared_ptr<Model> model;
        std::int64_t paddedLength; // the latent length the model runs at
    };

    Supertonic3ModelStore(std::optional<std::filesystem::path> directory,
                          platform::neural::ComputeUnits computeUnits, Supertonic3VectorEstimator option);

    // Ensures the files, reads "tts.json" (a file that cannot be read or decoded leaves the defaults, with a
    // warning) and loads the models, unless the text encoder is loaded already. Throws Supertonic3Error.
    void loadIfNeeded(std::stop_token stop = {});

    // The loaded model, or notInitialized.
    std::shared_ptr<Model> textEncoder() const;
    std::shared_ptr<Model> durationPredictor() const;
    std::shared_ptr<Model> vocoder() const;
    // The dynamic estimator at length L, or the bucket model of the smallest bucket (128, 256, 512) that
    // holds L, loaded on first use; above 512 inferenceFailed ("vector_estimator").
    Estimator vectorEstimator(std::int64_t latentLength);

    std::filesystem::path repoDir() const; // or notInitialized
    std::filesystem::path unicodeIndexerURL() const;
    std::optional<std::filesystem::path> repoDirectory() const;
    Supertonic3Config config() const;

    // Drops every model; the folder and the settings stay.
    void unload();

private:
    std::shared_ptr<Model> loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                                     platform::neural::ComputeUnits units) const;
    std::shared_ptr<Model> loaded(const std::shared_ptr<Model> Supertonic3ModelStore::*field) const;

    const AppLogger logger_{"Supertonic3ModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const platform::neural::ComputeUnits computeUnits_;
    const Supertonic3VectorEstimator option_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<Model> textEncoderModel_;
    std::shared_ptr<Model> durationPredictorModel_;
    std::shared_ptr<Model> vocoderModel_;
    std::shared_ptr<Model> vectorEstimatorModel_;
    std::map<std::int64_t, std::shared_ptr<Model>> bucketModels_;
    Supertonic3Config config_;
};

} // namespace corvenna
