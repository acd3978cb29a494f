#include "engine/models/synthesis_model_names.h"

#include "engine/models/model_environment.h"
#include "engine/models/tonquil_constants.h"
#include "platform/unicode.h"

namespace corvenna::ModelNames {
namespace {

ModelNameSet united(ModelNameSet set, std::initializer_list<std::string_view> more) {
    for (auto name : more)
        set.emplace(name);
    return set;
}

} // namespace

std::string_view PocketTTS::flowlmStepFile(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::int8 ? flowlmStepV2File : "flowlm_step.mlmodelc";
}

ModelNameSet PocketTTS::requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
    case PocketTtsModelPlacement::ane:
        return modelNameSet(
            {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    case PocketTtsModelPlacement::aneState:
        return modelNameSet({pocketStateFile, mimiDecoderFile, constantsBinDir});
    case PocketTtsModelPlacement::gpu:
        break;
    }
    return modelNameSet(
        {condPrefillFile, flowlmStepFile(precision), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
}

ModelNameSet PocketTTS::requiredModels(PocketTtsPrecision precision) {
    return requiredModels(precision, PocketTtsModelPlacement::gpu);
}

ModelNameSet PocketTTS::requiredModels() {
    return requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
}

ModelNameSet StyleTTS2::requiredModels() {
    return modelNameSet({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile,
                         durationPredictorFile, fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
}

ModelNameSet StyleTTS2::allModels() {
    return united(requiredModels(), {bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                                     fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File});
}

ModelNameSet StyleTTS2::bucketModels(int tokens) {
    switch (tokens) {
    case 64:
        return modelNameSet({bertT64File, fusedDiffusionSamplerT64File});
    case 128:
        return modelNameSet({bertT128File, fusedDiffusionSamplerT128File});
    case 256:
        return modelNameSet({bertT256File, fusedDiffusionSamplerT256File});
    default:
        return {};
    }
}

ModelNameSet Supertonic3::sharedModelFiles() {
    return modelNameSet({textEncoderFile, durationPredictorFile, vocoderFile});
}

ModelNameSet Supertonic3::companionFiles() {
    return modelNameSet({configFile, unicodeIndexerFile});
}

ModelNameSet Supertonic3::requiredModels() {
    ModelNameSet set = sharedModelFiles();
    set.insert(vectorEstimatorFile());
    return set;
}

ModelNameSet Supertonic3::requiredFiles() {
    return united(requiredModels(), {configFile, unicodeIndexerFile});
}

std::string Supertonic3::vectorEstimatorName(std::optional<std::string_view> precisionSuffix,
                                             std::optional<int> bucket) {
    std::string name(vectorEstimator);
    if (bucket)
        name += "_L" + std::to_string(*bucket);
    if (precisionSuffix)
        name += "_" + std::string(*precisionSuffix);
    return name;
}

std::string Supertonic3::vectorEstimatorFile(std::optional<std::string_view> precisionSuffix,
                                             std::optional<int> bucket) {
    const std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
    if (precisionSuffix || bucket)
        return std::string(variantsSubdir) + "/" + file;
    return file;
}

ModelNameSet Supertonic3::requiredFiles(std::optional<std::string_view> veVariant) {
    ModelNameSet set = united(sharedModelFiles(), {configFile, unicodeIndexerFile});
    if (veVariant && veVariant->starts_with("dyn-")) {
        set.insert(vectorEstimatorFile(veVariant->substr(4), std::nullopt));
    } else if (veVariant && veVariant->starts_with("ane-")) {
        for (int bucket : aneBuckets)
            set.insert(vectorEstimatorFile(veVariant->substr(4), bucket));
    } else {
        set.insert(vectorEstimatorFile());
    }
    return set;
}

std::string Tonquil::synthesizerFile(int frames) {
    return "synthesizer_f" + std::to_string(frames) + ".mlmodelc";
}

ModelNameSet Tonquil::requiredModels() {
    ModelNameSet set = modelNameSet({encoderFile});
    for (int frames : TonquilConstants::frameBuckets)
        set.insert(synthesizerFile(frames));
    return set;
}

ModelNameSet Plinset::requiredModels() {
    return modelNameSet({textFile, acousticFile, vocabFile});
}

std::optional<std::string> LuxTts::variantOverride() {
    const auto value = model_environment::luxTtsVariant();
    if (!value)
        return std::nullopt;
    const std::string word = platform::unicode::lowercased(platform::unicode::trimmed(*value));
    if (word == gpuVariant || word == aneVariant)
        return word;
    return std::nullopt;
}

std::string LuxTts::defaultVariant() {
    return variantOverride().value_or(std::string(gpuVariant));
}

std::string LuxTts::textEncoderFile(std::string_view variant) {
    return std::string(variant) + "/TextEncoder.mlmodelc";
}

std::string LuxTts::fmDecoderFile(std::string_view variant) {
    return std::string(variant) + "/FmDecoder.mlmodelc";
}

ModelNameSet LuxTts::requiredFiles(std::optional<std::string_view> variant) {
    const std::string chosen = variant ? std::string(*variant) : defaultVariant();
    return united(ModelNameSet{textEncoderFile(chosen), fmDecoderFile(chosen)},
                  {vocoder282File, vocoder555File, tokensFile, configFile});
}

ModelNameSet MultilingualG2P::requiredModels() {
    return modelNameSet({encoderFile, decoderFile});
}

ModelNameSet G2P::requiredModels() {
    return modelNameSet({encoderFile, decoderFile, vocabularyFile});
}

ModelNameSet KokoroAne::requiredCoreMLModels() {
    return modelNameSet({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
}

ModelNameSet KokoroAne::requiredModels() {
    return united(requiredCoreMLModels(), {vocab, defaultVoiceFile});
}

ModelNameSet KokoroAne::requiredModelsZh() {
    return united(requiredCoreMLModels(), {vocab, defaultVoiceFileZh, g2pwModelZh});
}

ModelNameSet KokoroAne::requiredModelsJa() {
    return united(requiredCoreMLModels(), {vocab, defaultVoiceFileJa});
}

ModelNameSet NeuTts::requiredModels() {
    return modelNameSet({prefillFile, decodeFile, codecFile});
}

ModelNameSet Chatterbox::requiredModels() {
    return modelNameSet({prefillFile, decodeFile, flowFile, vocoderFile});
}

ModelNameSet ChatterboxNano::requiredModels() {
    return requiredModels(ChatterboxNanoOutputCapacity::standard);
}

ModelNameSet ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity capacity) {
    if (capacity == ChatterboxNanoOutputCapacity::extended)
        return modelNameSet({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
    return modelNameSet({prefillFile, decodeFile, flowFile, vocoderFile});
}

} // namespace corvenna::ModelNames
