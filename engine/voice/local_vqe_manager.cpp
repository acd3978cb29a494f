#include "engine/voice/local_vqe_manager.h"

#include "engine/foundation/number_text.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/voice/local_vqe_error.h"

#include <chrono>

namespace corvenna {

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, const DownloadProgressHandler& progressHandler,
                                 std::stop_token stop)
    : config_(config) {
    const auto start = std::chrono::steady_clock::now();
    const std::string file = config_.modelFile();
    const std::string variant = config_.variantKey();
    const auto models = ModelHub::loadModels(
        Repo::localVqe, {file}, MLModelConfigurationUtils::defaultModelsDirectory(), config_.computeUnits,
        variant, DownloadConfig::defaults(), progressHandler, stop);
    const auto found = models.find(file);
    if (found == models.end() || !found->second)
        throw LocalVqeError::modelLoadingFailed(file + " missing after download");
    model_ = found->second;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger_.info("LocalVQE " + std::string(platform::toString(config_.variant)) + "/" +
                 std::string(platform::toString(config_.chunk)) + " loaded in " +
                 number_text::fixed(seconds, 2) + "s");
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory)
    : config_(config) {
    const auto location = modelDirectory / config_.modelFile();
    try {
        model_ = platform::neural::Model::load(
            location, MLModelConfigurationUtils::defaultConfiguration(config_.computeUnits));
    } catch (const std::exception& error) {
        throw LocalVqeError::modelLoadingFailed(location.string() + ": " + error.what());
    }
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, std::shared_ptr<platform::neural::Model> model)
    : config_(config), model_(std::move(model)) {}

bool LocalVqeManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return model_ != nullptr;
}

std::unique_ptr<LocalVqeStream> LocalVqeManager::makeStream() const {
    std::lock_guard lock(mutex_);
    if (!model_)
        throw LocalVqeError::notInitialized();
    return std::make_unique<LocalVqeStream>(model_, samplesPerCall(config_.chunk));
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::span<const float> reference,
                                            std::stop_token stop) {
    const auto stream = makeStream();
    auto enhanced = stream->enhance(mic, reference, stop);
    const auto rest = stream->flush(stop);
    enhanced.insert(enhanced.end(), rest.begin(), rest.end());
    return enhanced;
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::stop_token stop) {
    const std::vector<float> silence(mic.size(), 0.0f);
    return process(mic, silence, stop);
}

std::vector<float> LocalVqeManager::process(const std::filesystem::path& micFile,
                                            const std::optional<std::filesystem::path>& referenceFile,
                                            std::stop_token stop) {
    std::vector<float> mic;
    std::vector<float> reference;
    {
        std::lock_guard lock(mutex_);
        mic = audioConverter_.resampleAudioFile(micFile);
        if (referenceFile)
            reference = audioConverter_.resampleAudioFile(*referenceFile);
    }
    reference.resize(mic.size(), 0.0f);
    return process(mic, reference, stop);
}

} // namespace corvenna
