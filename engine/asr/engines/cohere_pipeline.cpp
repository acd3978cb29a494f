#include "engine/asr/engines/cohere_pipeline.h"

#include "engine/foundation/data_file.h"
#include "engine/foundation/decimal_integer.h"
#include "engine/models/model_names.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

namespace corvenna {
namespace {

namespace names = ModelNames::CohereTranscribe;

} // namespace

std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? names::decoderCacheExternalV2CompiledFile
                                         : names::decoderCacheExternalCompiledFile;
}

bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) {
    return variant == DecoderVariant::v2;
}

std::string_view CoherePipeline::name(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? "v2" : "v1";
}

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel)
    : melExtractor_(std::move(mel)) {
    if (!melExtractor_)
        throw std::invalid_argument("A Cohere pipeline needs a log-mel front end.");
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const std::filesystem::path& encoderDir,
                                                        const std::filesystem::path& decoderDir,
                                                        const std::filesystem::path& vocabDir,
                                                        DecoderVariant decoderVariant,
                                                        platform::neural::ComputeUnits computeUnits) {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const std::filesystem::path encoderPath = encoderDir / names::encoderCompiledFile;
    const std::filesystem::path decoderPath = decoderDir / compiledFileName(decoderVariant);

    std::error_code error;
    if (!std::filesystem::exists(decoderPath, error))
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() +
                                            " (variant: " + std::string(name(decoderVariant)) + ").");

    const AppLogger& logger = cohere::pipelineLogger();
    logger.info("Loading encoder from " + encoderPath.string());
    auto encoder = platform::neural::Model::load(encoderPath, configuration);
    logger.info("Loading decoder from " + decoderPath.string());
    auto decoder = platform::neural::Model::load(decoderPath, configuration);
    if (decoder->description().input("k_cache_0") == nullptr)
        throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                             " is not cache-external (missing k_cache_0).");
    auto vocabulary = std::make_shared<const Vocabulary>(loadVocabulary(vocabDir));
    return LoadedModels(std::move(encoder), std::move(decoder), std::move(vocabulary), decoderVariant);
}

CoherePipeline::Vocabulary CoherePipeline::parseVocabulary(std::string_view json) {
    const nlohmann::json document = nlohmann::json::parse(json);
    if (!document.is_object())
        throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string())
            throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    }
    Vocabulary vocabulary;
    vocabulary.reserve(document.size());
    for (const auto& [key, value] : document.items()) {
        if (const auto id = parseDecimalInteger(key))
            vocabulary[*id] = value.get<std::string>();
    }
    return vocabulary;
}

CoherePipeline::Vocabulary CoherePipeline::loadVocabulary(const std::filesystem::path& vocabDir) {
    Vocabulary vocabulary = parseVocabulary(readDataFile(vocabDir / names::vocab, "the vocabulary file "));
    cohere::pipelineLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

} // namespace corvenna
