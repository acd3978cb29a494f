#pragma once

#include "engine/models/repo.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <optional>

namespace corvenna {

struct MLModelConfigurationUtils {
    // The configuration every engine loads its models with: these compute units, low-precision accumulation
    // on the GPU allowed.
    static platform::neural::ModelConfiguration
    defaultConfiguration(platform::neural::ComputeUnits computeUnits);

    // Whether the process environment holds a variable named CI, whatever its value (empty too).
    static bool ciEnvironmentPresent();

    // The models root, "Corvenna/Models" in the user's data folder ($XDG_DATA_HOME, by default
    // ~/.local/share), or with a repository that repository's folder inside it (one or two levels down). Only
    // builds the path.
    static std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);
};

// Runs a prediction; the model's errors pass through unchanged.
platform::neural::DictionaryFeatureProvider
compatPrediction(const platform::neural::Model& model, const platform::neural::FeatureProvider& input,
                 const platform::neural::PredictionOptions& options = {});

} // namespace corvenna
