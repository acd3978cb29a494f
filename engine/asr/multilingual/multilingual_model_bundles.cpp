#include "engine/asr/multilingual/multilingual_model_bundles.h"

#include "engine/foundation/asr_error.h"
#include "platform/file_removal.h"
#include "platform/uuid.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace corvenna {
namespace {

using platform::neural::ComputeUnits;

bool present(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string uppercased(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return upper;
}

// Puts the freshly compiled folder at `cache`: a rename, or across filesystems a copy into a folder beside
// the cache that is then renamed. Throws std::filesystem::filesystem_error.
void moveIntoPlace(const std::filesystem::path& compiled, const std::filesystem::path& cache) {
    std::error_code error;
    std::filesystem::rename(compiled, cache, error);
    if (!error) {
        platform::removeAllIgnoringErrors(compiled.parent_path());
        return;
    }
    if (error != std::errc::cross_device_link)
        throw std::filesystem::filesystem_error("rename", compiled, cache, error);
    const auto staging = cache.parent_path() / ("." + cache.filename().string() + "." +
                                                platform::Uuid::random().lowercaseString() + ".partial");
    try {
        std::filesystem::copy(compiled, staging, std::filesystem::copy_options::recursive);
        std::filesystem::rename(staging, cache);
    } catch (...) {
        platform::removeAllIgnoringErrors(staging);
        throw;
    }
    platform::removeAllIgnoringErrors(compiled.parent_path());
}

} // namespace

const std::set<std::string, std::less<>>& MultilingualModelBundles::loopbackOutputNames() {
    static const std::set<std::string, std::less<>> names{
        "h_out", "c_out", "cache_channel_out", "cache_time_out", "cache_len_out", "mel_cache_out"};
    return names;
}

MultilingualModelBundles::Located
MultilingualModelBundles::locateModelBundle(const std::filesystem::path& folder, std::string_view compiled,
                                            std::string_view uncompiled, const AppLogger& logger) {
    const auto compiledPath = folder / std::string(compiled);
    if (present(compiledPath))
        return {compiledPath, std::nullopt};
    const auto package = folder / std::string(uncompiled);
    if (!present(package)) {
        throw ASRError::processingFailed("Could not find " + std::string(compiled) + " or " +
                                         std::string(uncompiled) + " in " + folder.string());
    }
    const auto cache = folder / (std::filesystem::path(std::string(compiled)).stem().string() + ".mlmodelc");
    if (present(cache))
        return {cache, std::nullopt};
    logger.info("Compiling " + std::string(uncompiled) + " to .mlmodelc (first run only)...");
    const auto temporary = platform::neural::Model::compileModel(package);
    try {
        if (present(cache))
            std::filesystem::remove_all(cache);
        moveIntoPlace(temporary, cache);
        return {cache, std::nullopt};
    } catch (const std::exception& error) {
        logger.warning(std::string("Could not cache compiled model next to .mlpackage (") + error.what() +
                       "); using temp path.");
        return {temporary, temporary.parent_path()};
    }
}

std::shared_ptr<platform::neural::Model>
MultilingualModelBundles::loadModelBundle(const std::filesystem::path& folder, std::string_view stem,
                                          const platform::neural::ModelConfiguration& configuration,
                                          const AppLogger& logger) {
    const std::string base(stem);
    const auto located = locateModelBundle(folder, base + ".mlmodelc", base + ".mlpackage", logger);
    struct RemoveTemporary {
        const std::optional<std::filesystem::path>& folder;
        ~RemoveTemporary() {
            if (folder)
                platform::removeAllIgnoringErrors(*folder);
        }
    } removeTemporary{located.temporaryFolder};
    return platform::neural::Model::load(located.bundle, configuration);
}

platform::neural::ModelConfiguration MultilingualModelBundles::computeUnitOverride(
    std::string_view name, const platform::neural::ModelConfiguration& base, const AppLogger& logger) {
    const char* raw = std::getenv(std::string(name).c_str());
    if (!raw)
        return base;
    const auto value = uppercased(raw);
    static constexpr std::array<std::pair<std::string_view, ComputeUnits>, 5> accepted{{
        {"CPU", ComputeUnits::cpuOnly},
        {"CPU_ONLY", ComputeUnits::cpuOnly},
        {"CPU_AND_GPU", ComputeUnits::cpuAndGPU},
        {"ALL", ComputeUnits::all},
        {"CPU_AND_NE", ComputeUnits::cpuAndNeuralEngine},
    }};
    const auto match = std::find_if(accepted.begin(), accepted.end(),
                                    [&](const auto& entry) { return entry.first == value; });
    if (match == accepted.end()) {
        logger.warning("Unknown value for " + std::string(name) + ": " + value + "; ignoring");
        return base;
    }
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = match->second;
    configuration.functionName = base.functionName;
    configuration.threadCount = base.threadCount;
    logger.info(std::string(name) + "=" + value + " \u2192 MLComputeUnits." +
                std::to_string(static_cast<int>(match->second)));
    return configuration;
}

std::optional<platform::neural::PredictionOptions>
MultilingualModelBundles::makePredictionOptions(const platform::neural::Model* model) {
    if (!model)
        return std::nullopt;
    platform::neural::PredictionOptions options;
    for (const auto& output : model->description().outputs) {
        if (loopbackOutputNames().contains(output.name))
            continue;
        const auto& constraint = output.multiArrayConstraint;
        if (!constraint || !constraint->enumeratedShapes.empty() || !constraint->dimensionRanges.empty() ||
            constraint->shape.empty() ||
            std::any_of(constraint->shape.begin(), constraint->shape.end(),
                        [](auto size) { return size <= 0; }))
            continue;
        try {
            options.outputBackings.emplace(
                output.name, platform::neural::MultiArray::make(constraint->shape, constraint->dataType));
        } catch (const std::exception&) {
            // Left to the runtime, which then makes the output at each prediction.
        }
    }
    if (options.outputBackings.empty())
        return std::nullopt;
    return options;
}

} // namespace corvenna
