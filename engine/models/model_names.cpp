#include "engine/models/model_names.h"

#include "engine/models/sortformer_config.h"

namespace corvenna::ModelNames {

ModelNameSet KestrovaForms::requiredModels() {
    return modelNameSet({modelFile});
}

ModelNameSet VAD::requiredModels() {
    return modelNameSet({sileroVadFile});
}

ModelNameSet FsmnVad::requiredModels() {
    return modelNameSet({preprocessorFile, scorerFile});
}

ModelNameSet CampPlus::requiredModels() {
    return modelNameSet({preprocessorFile, modelFile});
}

ModelNameSet ASR::requiredModels() {
    return modelNameSet({preprocessorFile, encoderFile, decoderFile, jointFile});
}

ModelNameSet ASR::requiredModelsFused() {
    return modelNameSet({preprocessorFile, decoderFile, jointFile});
}

ModelNameSet ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
    return modelNameSet({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}

std::string_view ASR::vocabulary(Repo) {
    return vocabularyFile;
}

ModelNameSet TDTJa::requiredModels() {
    return modelNameSet({preprocessorFile, encoderFile, decoderFile, jointFile});
}

ModelNameSet CTC::requiredModels() {
    return modelNameSet({melSpectrogramPath, audioEncoderPath});
}

ModelNameSet Canary::requiredModels(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::fp16:
        return modelNameSet(
            {preprocessorFile, projectionFile, "Encoder.mlmodelc", "Decoder.mlmodelc", vocabularyFile});
    case CanaryPrecision::int8:
        return modelNameSet({preprocessorFile, projectionFile, "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc",
                             vocabularyFile});
    case CanaryPrecision::int4:
        break;
    }
    return modelNameSet(
        {preprocessorFile, projectionFile, "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", vocabularyFile});
}

ModelNameSet CohereTranscribe::requiredModels() {
    return modelNameSet({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
}

ModelNameSet CohereTranscribe::requiredModelsLegacy() {
    return modelNameSet({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
}

ModelNameSet SenseVoice::requiredModels() {
    return modelNameSet({preprocessorFile, encoderFile});
}

ModelNameSet SenseVoice::requiredModels(std::optional<std::string_view> precision) {
    if (precision == "int8")
        return modelNameSet({preprocessorFile, encoderInt8File});
    if (precision == "fp32")
        return modelNameSet({preprocessorFile, encoderFp32File});
    return requiredModels();
}

ModelNameSet ParaformerZh::requiredModels() {
    return modelNameSet(
        {preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
}

ModelNameSet ParakeetEOU::requiredModels() {
    return modelNameSet({encoderFile, decoderFile, jointFile, vocab});
}

ModelNameSet NemotronStreaming::requiredModels() {
    return modelNameSet(
        {preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
}

std::string ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision precision,
                                                  std::string_view contextSuffix) {
    return "parakeet_unified_encoder_streaming_" + std::string(contextSuffix) +
           (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}

std::string_view ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File;
}

ModelNameSet ParakeetUnified::requiredModels(std::optional<std::string_view> variant) {
    auto set = modelNameSet({decoderFile, jointDecisionFile, vocab, metadata});
    if (variant && variant->starts_with("offline")) {
        set.emplace(offlineEncoderFile(variant->ends_with("fp16") ? UnifiedEncoderPrecision::fp16
                                                                  : UnifiedEncoderPrecision::int8));
    }
    return set;
}

ModelNameSet Diarizer::requiredModels() {
    return modelNameSet({segmentationFile, embeddingFile});
}

ModelNameSet OfflineDiarizer::requiredModels() {
    return modelNameSet({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
}

ModelNameSet Nemotron3::requiredAssets() {
    return modelNameSet({silenceEmbeddingFile, preEncodeProjectionFile});
}

std::string_view Sortformer::subdirectory(ModelPrecision precision) {
    return precision == ModelPrecision::palettized ? "v3/palettized" : "v3/fp16";
}

std::string_view Sortformer::name(Variant variant) {
    switch (variant) {
    case Variant::fastV2:
        return "Sortformer_v2";
    case Variant::fastV2_1:
        return "Sortformer_v2.1";
    case Variant::balancedV2:
        return "SortformerNvidiaLow_v2";
    case Variant::balancedV2_1:
        return "SortformerNvidiaLow_v2.1";
    case Variant::highContextV2:
        return "SortformerNvidiaHigh_v2";
    case Variant::highContextV2_1:
        return "SortformerNvidiaHigh_v2.1";
    case Variant::efficientV2_1:
        return "SortformerEfficient_v2.1";
    }
    return "Sortformer_v2.1";
}

std::string Sortformer::fileName(Variant variant, ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}

SortformerConfig Sortformer::defaultConfiguration(Variant variant) {
    switch (variant) {
    case Variant::fastV2:
        return SortformerConfig::fastV2();
    case Variant::fastV2_1:
        return SortformerConfig::fastV2_1();
    case Variant::balancedV2:
        return SortformerConfig::balancedV2();
    case Variant::balancedV2_1:
        return SortformerConfig::balancedV2_1();
    case Variant::highContextV2:
        return SortformerConfig::highContextV2();
    case Variant::highContextV2_1:
        return SortformerConfig::highContextV2_1();
    case Variant::efficientV2_1:
        return SortformerConfig::efficientV2_1();
    }
    return SortformerConfig::fastV2_1();
}

bool Sortformer::isCompatible(Variant variant, const SortformerConfig& configuration) {
    const SortformerConfig preset = defaultConfiguration(variant);
    const auto framesWithContext = [](const SortformerConfig& c) {
        return static_cast<long long>(c.chunkLen + c.chunkLeftContext + c.chunkRightContext) *
               c.subsamplingFactor;
    };
    return framesWithContext(preset) == framesWithContext(configuration) &&
           preset.fifoLen == configuration.fifoLen && preset.spkcacheLen == configuration.spkcacheLen;
}

std::string Sortformer::bundle(Variant variant, ModelPrecision precision) {
    return fileName(variant, precision);
}

std::optional<std::string> Sortformer::bundle(const SortformerConfig& configuration) {
    if (!configuration.modelVariant)
        return std::nullopt;
    return fileName(*configuration.modelVariant, configuration.precision);
}

std::string Sortformer::offlineBundle(ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(offlineModelName) + ".mlmodelc";
}

ModelNameSet Sortformer::requiredModels() {
    ModelNameSet set;
    for (auto variant : kAllVariants)
        set.insert(fileName(variant, ModelPrecision::fp16));
    return set;
}

std::optional<LSEEND::StepSize> LSEEND::stepSizeFromRawValue(int rawValue) {
    if (rawValue < 1 || rawValue > 5)
        return std::nullopt;
    return static_cast<StepSize>(rawValue);
}

std::string_view LSEEND::description(StepSize step) {
    switch (step) {
    case StepSize::step100ms:
        return "100ms";
    case StepSize::step200ms:
        return "200ms";
    case StepSize::step300ms:
        return "300ms";
    case StepSize::step400ms:
        return "400ms";
    case StepSize::step500ms:
        return "500ms";
    }
    return "100ms";
}

std::string_view LSEEND::description(Variant variant) {
    switch (variant) {
    case Variant::ami:
        return "ls_eend_ami";
    case Variant::callhome:
        return "ls_eend_ch";
    case Variant::dihard2:
        return "ls_eend_dih2";
    case Variant::dihard3:
        return "ls_eend_dih3";
    }
    return "ls_eend_dih3";
}

std::string_view LSEEND::name(Variant variant) {
    return description(variant);
}

Repo LSEEND::repo(Variant variant) {
    switch (variant) {
    case Variant::ami:
        return Repo::lseendAmi;
    case Variant::callhome:
        return Repo::lseendCallHome;
    case Variant::dihard2:
        return Repo::lseendDihard2;
    case Variant::dihard3:
        return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

std::string LSEEND::name(Variant variant, StepSize step) {
    return std::string(description(variant)) + "_" + std::string(description(step));
}

std::string LSEEND::fileName(Variant variant, StepSize step) {
    return std::string(description(step)) + "/" + name(variant, step) + ".mlmodelc";
}

std::vector<std::string> LSEEND::defaultBundle() {
    return bundle(defaultVariant, defaultStep);
}

std::vector<std::string> LSEEND::bundle(Variant variant, StepSize step) {
    return {fileName(variant, step)};
}

ModelNameSet LSEEND::requiredModels() {
    ModelNameSet set;
    for (auto variant : kAllVariants) {
        for (auto step : kAllStepSizes)
            set.insert(fileName(variant, step));
    }
    return set;
}

std::string LocalVQE::variantKey(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(platform::toString(variant)) + "-" + std::string(platform::toString(chunk));
}

std::string LocalVQE::modelFile(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(modelBaseName(variant)) + "-" + std::string(platform::toString(chunk)) + ".mlmodelc";
}

ModelNameSet LocalVQE::allModels() {
    ModelNameSet set;
    for (auto variant : kAllLocalVqeVariants) {
        for (auto chunk : kAllLocalVqeChunks)
            set.insert(modelFile(variant, chunk));
    }
    return set;
}

ModelNameSet LocalVQE::requiredModels(std::optional<std::string_view> variant) {
    if (variant) {
        for (auto candidate : kAllLocalVqeVariants) {
            for (auto chunk : kAllLocalVqeChunks) {
                if (*variant == variantKey(candidate, chunk))
                    return {modelFile(candidate, chunk)};
            }
        }
    }
    return allModels();
}

ModelNameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant) {
    switch (repo) {
    case Repo::kestrovaForms:
        return KestrovaForms::requiredModels();
    case Repo::vad:
        return VAD::requiredModels();
    case Repo::localVqe:
        return LocalVQE::requiredModels(variant);
    case Repo::parakeetV3: {
        const auto precision =
            variant ? platform::fromString<ParakeetEncoderPrecision>(*variant) : std::nullopt;
        return ASR::requiredModelsV3(precision.value_or(ParakeetEncoderPrecision::int8));
    }
    case Repo::parakeetVondrel:
    case Repo::parakeetTessaly:
    case Repo::quorin2:
        return modelNameSet({ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointV3File});
    case Repo::parakeetV2:
        return ASR::requiredModels();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b:
        return CTC::requiredModels();
    case Repo::senseVoiceSmall:
        return SenseVoice::requiredModels(variant);
    case Repo::campPlus:
        return CampPlus::requiredModels();
    case Repo::fsmnVad:
        return FsmnVad::requiredModels();
    case Repo::paraformerLargeZh:
        return ParaformerZh::requiredModels();
    case Repo::parakeetJa:
        return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280:
        return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560:
        return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified:
        return ParakeetUnified::requiredModels(variant);
    case Repo::nemotronMultilingual:
        return modelNameSet({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc",
                             "joint.mlmodelc", "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                             "joint_noencproj_batched.mlmodelc"});
    case Repo::diarizer:
        return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::kokoro:
        return G2P::requiredModels();
    case Repo::kokoroAne:
        return KokoroAne::requiredModels();
    case Repo::kokoroAneZh:
        return KokoroAne::requiredModelsZh();
    case Repo::kokoroAneJa:
        return KokoroAne::requiredModelsJa();
    case Repo::sortformer:
        // A present variant is a bundle path chosen by the engine, returned unchecked.
        return variant ? modelNameSet({*variant}) : Sortformer::requiredModels();
    case Repo::nemotron3Diarization:
        return variant ? modelNameSet({*variant}) : Nemotron3::requiredAssets();
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    case Repo::lseendDihard3:
        return variant ? ModelNameSet{std::string(*variant) + ".mlmodelc"} : LSEEND::requiredModels();
    case Repo::pocketTts:
        return PocketTTS::requiredModels();
    case Repo::multilingualG2p:
        return MultilingualG2P::requiredModels();
    case Repo::parakeetTdtCtc110m:
        return ASR::requiredModelsFused();
    case Repo::cohereTranscribeCoreml:
        return CohereTranscribe::requiredModels();
    case Repo::canary1bV2: {
        const auto precision = variant ? platform::fromString<CanaryPrecision>(*variant) : std::nullopt;
        return Canary::requiredModels(precision.value_or(CanaryPrecision::int4));
    }
    case Repo::styletts2:
        if (variant == "all")
            return StyleTTS2::allModels();
        if (variant == "t64")
            return StyleTTS2::bucketModels(64);
        if (variant == "t128")
            return StyleTTS2::bucketModels(128);
        if (variant == "t256")
            return StyleTTS2::bucketModels(256);
        return StyleTTS2::requiredModels();
    case Repo::supertonic3:
        return Supertonic3::requiredFiles(variant);
    case Repo::neuTts:
        return NeuTts::requiredModels();
    case Repo::luxtts:
        return LuxTts::requiredFiles(variant);
    case Repo::tonquilMicro:
    case Repo::tonquilNano:
        return Tonquil::requiredModels();
    case Repo::plinsetInt8:
    case Repo::plinsetFp32:
        return Plinset::requiredModels();
    case Repo::chatterbox:
        return Chatterbox::requiredModels();
    case Repo::chatterboxNano:
        return variant == platform::toString(ChatterboxNanoOutputCapacity::extended)
                   ? ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended)
                   : ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::standard);
    }
    return {};
}

} // namespace corvenna::ModelNames
