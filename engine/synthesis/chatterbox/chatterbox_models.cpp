#include "engine/synthesis/chatterbox/chatterbox_models.h"

#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/chatterbox/chatterbox_model_loader.h"

namespace corvenna {
namespace {

const AppLogger& logger() {
    static const AppLogger instance("ChatterboxModels");
    return instance;
}

} // namespace

ChatterboxModels ChatterboxModels::load(const std::optional<std::filesystem::path>& cacheRoot,
                                        const DownloadProgressHandler& progressHandler,
                                        std::stop_token stop) {
    namespace Names = ModelNames::Chatterbox;
    const ChatterboxModelLoader::Plan plan{
        .repo = Repo::chatterbox,
        .variant = std::nullopt,
        .requiredModels = {std::string(Names::prefillFile), std::string(Names::decodeFile),
                           std::string(Names::flowFile), std::string(Names::vocoderFile)},
        .auxFiles = Names::auxFiles,
        .foundLine = "Chatterbox assets found in cache at ",
        .downloadLine = "Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026",
        .descriptionPrefix = "chatterbox ",
    };
    ChatterboxModels models;
    const auto readAux = [&models](const std::filesystem::path& repoDir) {
        auto tokenizer = std::make_shared<const ChatterboxTokenizer>(repoDir / Names::tokenizerFile);
        auto tables =
            std::make_shared<const ChatterboxTables>(ChatterboxTables::load(repoDir / Names::tablesFile));
        auto voice = std::make_shared<const ChatterboxTables::Voice>(
            ChatterboxTables::loadVoice(repoDir / Names::defaultVoiceFile));
        ChatterboxTables::validate(*tables, *voice);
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
