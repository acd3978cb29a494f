#include "engine/synthesis/neutts/neu_tts_models.h"

#include "engine/foundation/app_logger.h"
#include "engine/foundation/asset_downloader.h"
#include "engine/foundation/tts_cache_directory.h"
#include "engine/models/hf_client.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_registry.h"
#include "engine/models/repo.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/neutts/neu_tts_constants.h"

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::NeuTts;
using platform::neural::ComputeUnits;

const AppLogger& logger() {
    static const AppLogger instance("NeuTtsModels");
    return instance;
}

bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!itemExists(root))
        fs::create_directories(root);
    return root;
}

void ensureSpeakerReferences(const fs::path& repoDir, const std::stop_token& stop) {
    fs::create_directories(repoDir / "samples");
    AssetDownloader::Session session;
    session.redirects = HFClient::session().redirects;
    for (const std::string_view speaker : NeuTtsConstants::speakers) {
        const std::string relative = NeuTtsModels::referenceFile(speaker);
        if (itemExists(repoDir / relative))
            continue;
        const std::string url = ModelRegistry::resolveModel(rawValue(Repo::neuTts), relative, "main");
        const std::string description = "neutts " + relative;
        logger().debug("Fetching " + description + " from " + url);
        const std::string body = AssetDownloader::fetchData(url, description, session, logger(), stop);
        AssetDownloader::defaultDataWriter(body, repoDir / relative);
    }
}

std::shared_ptr<platform::neural::Model> loadModel(const fs::path& folder, ComputeUnits units) {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = units;
    return platform::neural::Model::load(folder, configuration);
}

} // namespace

std::string NeuTtsModels::referenceFile(std::string_view speaker) {
    return "samples/" + std::string(speaker) + ".json";
}

fs::path NeuTtsModels::repositoryFolder(const fs::path& cacheRoot) {
    std::string name(corvenna::name(Repo::neuTts));
    for (std::size_t at = name.find("-coreml"); at != std::string::npos; at = name.find("-coreml"))
        name.erase(at, 7);
    return cacheRoot / name;
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory,
                                const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path repoDir = repositoryFolder(root);
    const ModelNameSet models = Names::requiredModels();
    std::vector<std::string> required(models.begin(), models.end());
    required.emplace_back(Names::tokenizerFile);
    for (const std::string_view speaker : NeuTtsConstants::speakers)
        required.push_back(referenceFile(speaker));
    bool cached = true;
    for (const std::string& path : required)
        cached = cached && itemExists(repoDir / path);
    if (cached) {
        logger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace…");
        ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::defaults(), progressHandler,
                           nullptr, stop);
        ensureSpeakerReferences(repoDir, stop);
    }
    NeuTtsModels loaded;
    loaded.prefill = loadModel(repoDir / Names::prefillFile, ComputeUnits::all);
    loaded.decode = loadModel(repoDir / Names::decodeFile, ComputeUnits::cpuAndGPU);
    loaded.codec = loadModel(repoDir / Names::codecFile, ComputeUnits::cpuAndNeuralEngine);
    loaded.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / Names::tokenizerFile);
    loaded.repoDir = repoDir;
    return loaded;
}

} // namespace corvenna
