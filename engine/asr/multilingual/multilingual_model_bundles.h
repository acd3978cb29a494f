#pragma once

#include "engine/foundation/app_logger.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corvenna {

// How the multilingual recogniser finds, configures and prepares the models of its model folder: a model
// is "<stem>.mlmodelc" (a compiled folder) or "<stem>.mlpackage" (compiled once and kept beside it), its
// compute units may be set per model by an environment variable, and its outputs of fixed shape are written
// into arrays made once.
struct MultilingualModelBundles {
    // A compiled model ready to load. `temporaryFolder` is set when the compiled copy could not be kept
    // beside its package: the caller removes that folder once the model is loaded.
    struct Located {
        std::filesystem::path bundle;
        std::optional<std::filesystem::path> temporaryFolder;
    };

    // Outputs whose values a later call takes back as inputs (decoder states, encoder caches, the mel cache);
    // they never get an output backing.
    static const std::set<std::string, std::less<>>& loopbackOutputNames();

    // folder/compiled when it exists; else folder/uncompiled compiled into folder/compiled (logged once,
    // "first run only"), replacing whatever appeared there meanwhile. A compiled copy that cannot be kept
    // beside the package is used from the temporary folder, with a warning. Throws ASRError processingFailed
    // "Could not find <compiled> or <uncompiled> in <folder>" when neither exists; compiler errors pass
    // through.
    static Located locateModelBundle(const std::filesystem::path& folder, std::string_view compiled,
                                     std::string_view uncompiled, const AppLogger& logger);
    // locateModelBundle, then the load; a temporary compiled copy is removed after the load.
    static std::shared_ptr<platform::neural::Model>
    loadModelBundle(const std::filesystem::path& folder, std::string_view stem,
                    const platform::neural::ModelConfiguration& configuration, const AppLogger& logger);

    // The configuration of one model: the base unless the environment variable `name` holds (upper-cased,
    // untrimmed) "CPU", "CPU_ONLY", "CPU_AND_GPU", "ALL" or "CPU_AND_NE"; then the default settings with
    // those compute units (and the base's thread count and function, which say how this process runs a
    // model). An unknown value is logged as a warning and ignored.
    static platform::neural::ModelConfiguration
    computeUnitOverride(std::string_view name, const platform::neural::ModelConfiguration& base,
                        const AppLogger& logger);

    // Output backings for every output of the model with a fixed, positive multi-array shape, except the
    // loop-back outputs; none for a null model or when no output qualifies.
    static std::optional<platform::neural::PredictionOptions>
    makePredictionOptions(const platform::neural::Model* model);
};

} // namespace corvenna
