#include "engine/models/model_names.h"
#include "engine/models/sortformer_config.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using ModelNames::getRequiredModelNames;
using Set = ModelNameSet;

const Set kV3Base = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                     "JointDecisionv3.mlmodelc"};
const Set kKokoroStages = {"KokoroAlbert.mlmodelc",    "KokoroPostAlbert.mlmodelc",
                           "KokoroAlignment.mlmodelc", "KokoroProsody_v2.mlmodelc",
                           "KokoroNoise_v2.mlmodelc",  "KokoroVocoder.mlmodelc",
                           "KokoroTail_v2.mlmodelc"};
const Set kSortformerAll = {
    "v3/fp16/Sortformer_v2.mlmodelc",           "v3/fp16/Sortformer_v2.1.mlmodelc",
    "v3/fp16/SortformerNvidiaLow_v2.mlmodelc",  "v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc",
    "v3/fp16/SortformerNvidiaHigh_v2.mlmodelc", "v3/fp16/SortformerNvidiaHigh_v2.1.mlmodelc",
    "v3/fp16/SortformerEfficient_v2.1.mlmodelc"};
const Set kStyleBase = {"text_encoder_fp16.mlmodelc",       "bert_fp16.mlmodelc",
                        "ref_encoder_fp16.mlmodelc",        "fused_diffusion_sampler_fp16.mlmodelc",
                        "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                        "decoder_pre_fp16.mlmodelc",        "decoder_upsample_fp16.mlmodelc"};
const Set kLocalVqeAll = {"localvqe-v1.3-4.8M-16ms.mlmodelc", "localvqe-v1.3-4.8M-256ms.mlmodelc",
                          "localvqe-v1.2-1.3M-16ms.mlmodelc", "localvqe-v1.2-1.3M-256ms.mlmodelc"};

Set plus(Set set, std::initializer_list<std::string> more) {
    set.insert(more.begin(), more.end());
    return set;
}

Set lseendAll() {
    Set set;
    for (std::string dataset : {"ami", "ch", "dih2", "dih3"}) {
        for (std::string step : {"100ms", "200ms", "300ms", "400ms", "500ms"})
            set.insert(step + "/ls_eend_" + dataset + "_" + step + ".mlmodelc");
    }
    return set;
}

struct MappingCase {
    Repo repo;
    std::optional<std::string_view> variant;
    Set expected;
};

// Every repository with no variant, and every variant spelling the mapping reads (and some it must not).
const std::vector<MappingCase>& mappingCases() {
    static const std::vector<MappingCase> cases = {
        {Repo::kestrovaForms, std::nullopt, {"kestrova_forms_fp16_options32.mlmodelc"}},
        {Repo::kestrovaForms, "anything", {"kestrova_forms_fp16_options32.mlmodelc"}},
        {Repo::vad, std::nullopt, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
        {Repo::localVqe, std::nullopt, kLocalVqeAll},
        {Repo::localVqe, "v1.3", kLocalVqeAll},
        {Repo::localVqe, "v1.2-16ms", {"localvqe-v1.2-1.3M-16ms.mlmodelc"}},
        {Repo::localVqe, "v1.3-256ms", {"localvqe-v1.3-4.8M-256ms.mlmodelc"}},
        {Repo::localVqe, "V1.3-256MS", kLocalVqeAll},
        {Repo::parakeetV3, std::nullopt, kV3Base},
        {Repo::parakeetV3, "fp16", kV3Base},
        {Repo::parakeetV3, "int8", kV3Base},
        {Repo::parakeetV3,
         "int8-v2",
         {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "int8_v2", kV3Base},
        {Repo::parakeetV3,
         "int4",
         {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetVondrel, std::nullopt, kV3Base},
        {Repo::parakeetVondrel, "int4", kV3Base},
        {Repo::parakeetTessaly, std::nullopt, kV3Base},
        {Repo::quorin2, std::nullopt, kV3Base},
        {Repo::parakeetV2,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetCtc110m, std::nullopt, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
        {Repo::parakeetCtc06b, std::nullopt, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
        {Repo::senseVoiceSmall,
         std::nullopt,
         {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
        {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
        {Repo::senseVoiceSmall, "INT8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::campPlus, std::nullopt, {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}},
        {Repo::fsmnVad, std::nullopt, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
        {Repo::paraformerLargeZh,
         std::nullopt,
         {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
          "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
        {Repo::parakeetJa,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
        {Repo::parakeetEou160,
         std::nullopt,
         {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
        {Repo::parakeetEou320,
         std::nullopt,
         {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
        {Repo::parakeetEou1280,
         std::nullopt,
         {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
        {Repo::nemotronStreaming2240,
         std::nullopt,
         {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
          "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
        {Repo::nemotronStreaming1120,
         std::nullopt,
         {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
          "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
        {Repo::nemotronStreaming560,
         std::nullopt,
         {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
          "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
        {Repo::parakeetUnified,
         std::nullopt,
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
          "vocab.json", "metadata.json"}},
        {Repo::parakeetUnified,
         "offline",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
          "vocab.json", "metadata.json", "parakeet_unified_encoder_int8.mlmodelc"}},
        {Repo::parakeetUnified,
         "offline-fp16",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
          "vocab.json", "metadata.json", "parakeet_unified_encoder.mlmodelc"}},
        {Repo::parakeetUnified,
         "OFFLINE",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
          "vocab.json", "metadata.json"}},
        {Repo::parakeetUnified,
         "streaming-fp16",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
          "vocab.json", "metadata.json"}},
        {Repo::nemotronMultilingual,
         std::nullopt,
         {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
          "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
        {Repo::diarizer, std::nullopt, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::diarizer,
         "offline",
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
          "plda-parameters.json"}},
        {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::kokoro, std::nullopt, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::kokoroAne, std::nullopt, plus(kKokoroStages, {"vocab.json", "af_heart.bin"})},
        {Repo::kokoroAneZh, std::nullopt,
         plus(kKokoroStages, {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
        {Repo::kokoroAneJa, std::nullopt, plus(kKokoroStages, {"vocab.json", "voices/jf_alpha.bin"})},
        {Repo::sortformer, std::nullopt, kSortformerAll},
        {Repo::sortformer, "v3/palettized/Sortformer_v2.mlmodelc", {"v3/palettized/Sortformer_v2.mlmodelc"}},
        {Repo::nemotron3Diarization, std::nullopt, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::nemotron3Diarization, "encoder.mlmodelc", {"encoder.mlmodelc"}},
        {Repo::lseendAmi, std::nullopt, lseendAll()},
        {Repo::lseendCallHome, std::nullopt, lseendAll()},
        {Repo::lseendDihard2, std::nullopt, lseendAll()},
        {Repo::lseendDihard3, std::nullopt, lseendAll()},
        {Repo::lseendAmi, "300ms/ls_eend_ami_300ms", {"300ms/ls_eend_ami_300ms.mlmodelc"}},
        {Repo::pocketTts,
         std::nullopt,
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
          "mimi_decoder.mlmodelc", "constants_bin"}},
        {Repo::multilingualG2p,
         std::nullopt,
         {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
        {Repo::parakeetTdtCtc110m,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::cohereTranscribeCoreml,
         std::nullopt,
         {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2,
         "q4",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2,
         "fp16",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2,
         "int8",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc",
          "vocab.json"}},
        {Repo::styletts2, std::nullopt, kStyleBase},
        {Repo::styletts2, "all",
         plus(kStyleBase,
              {"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "bert_fp16_t256.mlmodelc",
               "fused_diffusion_sampler_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc",
               "fused_diffusion_sampler_fp16_t256.mlmodelc"})},
        {Repo::styletts2, "ALL", kStyleBase},
        {Repo::styletts2, "t64", {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::styletts2, "t256", {"bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}},
        {Repo::styletts2, "t512", kStyleBase},
        {Repo::supertonic3,
         std::nullopt,
         {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json",
          "unicode_indexer.json", "VectorEstimator.mlmodelc"}},
        {Repo::supertonic3,
         "dyn-fp16",
         {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json",
          "unicode_indexer.json", "VectorEstimatorVariants/VectorEstimator_fp16.mlmodelc"}},
        {Repo::neuTts,
         std::nullopt,
         {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
          "NeuCodec-Decoder-fp16.mlmodelc"}},
        {Repo::luxtts,
         "ane",
         {"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
          "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
        {Repo::tonquilMicro,
         std::nullopt,
         {"encoder.mlmodelc", "synthesizer_f256.mlmodelc", "synthesizer_f384.mlmodelc",
          "synthesizer_f512.mlmodelc", "synthesizer_f640.mlmodelc", "synthesizer_f768.mlmodelc",
          "synthesizer_f896.mlmodelc", "synthesizer_f1024.mlmodelc", "synthesizer_f2048.mlmodelc"}},
        {Repo::tonquilNano,
         std::nullopt,
         {"encoder.mlmodelc", "synthesizer_f256.mlmodelc", "synthesizer_f384.mlmodelc",
          "synthesizer_f512.mlmodelc", "synthesizer_f640.mlmodelc", "synthesizer_f768.mlmodelc",
          "synthesizer_f896.mlmodelc", "synthesizer_f1024.mlmodelc", "synthesizer_f2048.mlmodelc"}},
        {Repo::plinsetInt8, std::nullopt, {"PlinsetText.mlmodelc", "PlinsetAcoustic.mlmodelc", "vocab.json"}},
        {Repo::plinsetFp32, std::nullopt, {"PlinsetText.mlmodelc", "PlinsetAcoustic.mlmodelc", "vocab.json"}},
        {Repo::chatterbox,
         std::nullopt,
         {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc",
          "Flow-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::chatterboxNano,
         std::nullopt,
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::chatterboxNano,
         "extended",
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
        {Repo::chatterboxNano,
         "Extended",
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}},
    };
    return cases;
}

TEST(ModelNames, RequiredSetOfEveryRepositoryAndVariant) {
    for (const auto& c : mappingCases()) {
        SCOPED_TRACE(std::string(rawValue(c.repo)) + " variant " + std::string(c.variant.value_or("(none)")));
        EXPECT_EQ(getRequiredModelNames(c.repo, c.variant), c.expected);
    }
}

TEST(ModelNames, EveryRepositoryHasACaseWithoutVariant) {
    for (Repo repo : kAllRepos) {
        if (repo == Repo::luxtts)
            continue; // its default reads the environment; covered below
        const bool covered = std::any_of(mappingCases().begin(), mappingCases().end(),
                                         [&](const MappingCase& c) { return c.repo == repo && !c.variant; });
        EXPECT_TRUE(covered) << rawValue(repo);
        EXPECT_FALSE(getRequiredModelNames(repo).empty()) << rawValue(repo);
    }
}

TEST(ModelNames, LuxTtsDefaultSetFollowsTheEnvironment) {
    const Set gpu = {"gpu/TextEncoder.mlmodelc",
                     "gpu/FmDecoder.mlmodelc",
                     "vocoder/Vocoder282.mlmodelc",
                     "vocoder/Vocoder555.mlmodelc",
                     "tokens.txt",
                     "config.json"};
    {
        testing_support::ScopedEnv unset("CORVENNA_LUXTTS_VARIANT", nullptr);
        EXPECT_EQ(getRequiredModelNames(Repo::luxtts), gpu);
    }
    {
        testing_support::ScopedEnv ane("CORVENNA_LUXTTS_VARIANT", " ANE\n");
        EXPECT_TRUE(getRequiredModelNames(Repo::luxtts).contains("ane/TextEncoder.mlmodelc"));
    }
}

TEST(ModelNames, ConstantsTheEnginesNameDirectly) {
    EXPECT_EQ(ModelNames::ASR::vocabulary(Repo::parakeetV2), "parakeet_vocab.json");
    EXPECT_EQ(ModelNames::ASR::requiredModelsFused().size(), 3u);
    EXPECT_EQ(ModelNames::CohereTranscribe::requiredModelsLegacy(),
              (Set{"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc", "vocab.json"}));
    EXPECT_EQ(ModelNames::OfflineDiarizer::pldaRhoPath, "PldaRho.mlmodelc");
    EXPECT_EQ(ModelNames::Nemotron3::weightsVersionFile, ".corvenna-nemotron3-weights");
    EXPECT_EQ(ModelNames::NemotronMultilingualStreaming::encoderPackage, "encoder.mlpackage");
}

TEST(ModelNames, ParakeetUnifiedEncoderFiles) {
    using ModelNames::ParakeetUnified::offlineEncoderFile;
    using ModelNames::ParakeetUnified::streamingEncoderFile;
    const auto suffix = ModelNames::ParakeetUnified::shippedContextSuffix;
    EXPECT_EQ(streamingEncoderFile(UnifiedEncoderPrecision::int8, suffix),
              ModelNames::ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(streamingEncoderFile(UnifiedEncoderPrecision::fp16, suffix),
              ModelNames::ParakeetUnified::streamingEncoderFp16File);
    EXPECT_EQ(streamingEncoderFile(UnifiedEncoderPrecision::int8, "35_6_6"),
              "parakeet_unified_encoder_streaming_35_6_6_int8.mlmodelc");
    EXPECT_EQ(offlineEncoderFile(UnifiedEncoderPrecision::fp16), "parakeet_unified_encoder.mlmodelc");
}

TEST(ModelNames, LocalVqeKeysAndFiles) {
    using namespace ModelNames::LocalVQE;
    EXPECT_EQ(variantKey(LocalVqeVariant::v13, LocalVqeChunk::realtime16ms), "v1.3-16ms");
    EXPECT_EQ(modelFile(LocalVqeVariant::v12, LocalVqeChunk::batch256ms),
              "localvqe-v1.2-1.3M-256ms.mlmodelc");
    EXPECT_EQ(allModels(), kLocalVqeAll);
}

struct SortformerCase {
    ModelNames::Sortformer::Variant variant;
    std::string_view name;
    const SortformerConfig& preset;
    int chunkLen, rightContext, fifoLen;
};

TEST(ModelNames, SortformerVariantsNamesAndPresets) {
    using V = ModelNames::Sortformer::Variant;
    const SortformerCase cases[] = {
        {V::fastV2, "Sortformer_v2", SortformerConfig::fastV2(), 6, 7, 40},
        {V::fastV2_1, "Sortformer_v2.1", SortformerConfig::fastV2_1(), 6, 7, 40},
        {V::balancedV2, "SortformerNvidiaLow_v2", SortformerConfig::balancedV2(), 6, 7, 188},
        {V::balancedV2_1, "SortformerNvidiaLow_v2.1", SortformerConfig::balancedV2_1(), 6, 7, 188},
        {V::highContextV2, "SortformerNvidiaHigh_v2", SortformerConfig::highContextV2(), 340, 40, 40},
        {V::highContextV2_1, "SortformerNvidiaHigh_v2.1", SortformerConfig::highContextV2_1(), 340, 40, 40},
        {V::efficientV2_1, "SortformerEfficient_v2.1", SortformerConfig::efficientV2_1(), 25, 7, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(ModelNames::Sortformer::name(c.variant), c.name);
        EXPECT_EQ(ModelNames::Sortformer::fileName(c.variant),
                  "v3/fp16/" + std::string(c.name) + ".mlmodelc");
        EXPECT_EQ(
            ModelNames::Sortformer::fileName(c.variant, ModelNames::Sortformer::ModelPrecision::palettized),
            "v3/palettized/" + std::string(c.name) + ".mlmodelc");
        const SortformerConfig config = ModelNames::Sortformer::defaultConfiguration(c.variant);
        EXPECT_EQ(config, c.preset);
        EXPECT_EQ(config.modelVariant, c.variant);
        EXPECT_EQ(config.subsamplingFactor, 8);
        EXPECT_EQ(config.chunkLen, c.chunkLen);
        EXPECT_EQ(config.chunkLeftContext, 1);
        EXPECT_EQ(config.chunkRightContext, c.rightContext);
        EXPECT_EQ(config.fifoLen, c.fifoLen);
        EXPECT_EQ(config.spkcacheLen, 188);
        EXPECT_TRUE(ModelNames::Sortformer::isCompatible(c.variant, config));
    }
    EXPECT_EQ(ModelNames::Sortformer::fileName(ModelNames::Sortformer::defaultVariant),
              ModelNames::Sortformer::defaultBundle);
}

TEST(ModelNames, SortformerCompatibilityAndBundles) {
    using namespace ModelNames::Sortformer;
    EXPECT_FALSE(isCompatible(Variant::balancedV2, SortformerConfig::fastV2())); // FIFO lengths differ
    EXPECT_TRUE(isCompatible(Variant::fastV2, SortformerConfig::fastV2_1()));
    SortformerConfig shifted = SortformerConfig::fastV2();
    shifted.chunkLen = 7; // same total with one frame less of right context
    shifted.chunkRightContext = 6;
    shifted.precision = ModelPrecision::palettized;
    EXPECT_TRUE(isCompatible(Variant::fastV2, shifted));
    EXPECT_EQ(bundle(shifted), "v3/palettized/Sortformer_v2.mlmodelc");
    SortformerConfig handMade = SortformerConfig::fastV2();
    handMade.modelVariant.reset();
    EXPECT_EQ(bundle(handMade), std::nullopt);
    EXPECT_EQ(offlineBundle(ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(requiredModels(), kSortformerAll);
}

TEST(ModelNames, LseendNamesAndSteps) {
    using namespace ModelNames::LSEEND;
    EXPECT_EQ(name(Variant::callhome, StepSize::step300ms), "ls_eend_ch_300ms");
    EXPECT_EQ(fileName(Variant::callhome, StepSize::step300ms), "300ms/ls_eend_ch_300ms.mlmodelc");
    EXPECT_EQ(defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    EXPECT_EQ(repo(Variant::dihard2), Repo::lseendDihard2);
    EXPECT_EQ(stepSizeFromRawValue(0), std::nullopt);
    EXPECT_EQ(stepSizeFromRawValue(6), std::nullopt);
    EXPECT_EQ(stepSizeFromRawValue(5), StepSize::step500ms);
    EXPECT_EQ(requiredModels().size(), 20u);
}

} // namespace
} // namespace corvenna
