#include "engine/synthesis/chatterbox/chatterbox_nano_models.h"

#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/chatterbox/chatterbox_model_loader.h"

namespace corvenna {
namespace {

const AppLogger& logger() {
    static const AppLogger instance("ChatterboxNanoModels");
    return instance;
}

} // namespace

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<std::filesystem::path>& cacheRoot,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const DownloadProgressHandler& progressHandler,
                                                std::stop_token stop) {
    namespace Names = ModelNames::ChatterboxNano;
    const bool extended = capacity == ChatterboxNanoOutputCapacity::extended;
    const ChatterboxModelLoader::Plan plan{
        .repo = Repo::chatterboxNano,
        .variant = extended ? std::optional<std::string>("extended") : std::nullopt,
        .requiredModels = {std::string(Names::prefillFile), std::string(Names::decodeFile),
                           std::string(extended ? Names::flowFileExtended : Names::flowFile),
                           std::string(extended ? Names::vocoderFileExtended : Names::vocoderFile)},
        .auxFiles = Names::auxFiles,
        .foundLine = "Chatterbox Nano assets found in cache at ",
        .downloadLine = "Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026",
        .descriptionPrefix = "chatterbox-nano ",
    };
    ChatterboxNanoModels models;
    models.capacity = capacity;
    const auto readAux = [&models](const std::filesystem::path& repoDir) {
        auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
            repoDir / Names::vocabFile, repoDir / Names::mergesFile, repoDir / Names::addedTokensFile);
        auto tables = std::make_shared<const ChatterboxTables::Nano>(
            ChatterboxTables::loadNano(repoDir / Names::tablesFile));
        auto voice = std::make_shared<const ChatterboxTables::Voice>(
            ChatterboxTables::loadVoice(repoDir / Names::defaultVoiceFile));
        ChatterboxTables::validateNano(*tables, *voice);
        tokenizer->validate(tables->textEmb.rows);
        models.tokenizer = std::move(tokenizer);
        models.tables = std::move(tables);
        models.voice = std::move(voice);
        models.repoDir = repoDir;
    };
    const auto opened =
        ChatterboxModelLoader::load(plan, cacheRoot, progressHandler, logger(), readAux, stop);
    models.prefill = opened[0];
    models.decode = opened[1];
    models.flow = opened[2];
    models.vocoder = opened[3];
    return models;
}

} // namespace corvenna
