#include "engine/models/synthesis_model_names.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Set = ModelNameSet;

struct PocketCase {
    PocketTtsPrecision precision;
    PocketTtsModelPlacement placement;
    Set expected;
};

TEST(SynthesisModelNames, PocketTtsSetsByPrecisionAndPlacement) {
    using P = PocketTtsPrecision;
    using M = PocketTtsModelPlacement;
    const Set ane = {"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
                     "mimi_decoder.mlmodelc", "constants_bin"};
    const Set aneState = {"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"};
    const PocketCase cases[] = {
        {P::fp16,
         M::gpu,
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
          "mimi_decoder.mlmodelc", "constants_bin"}},
        {P::int8,
         M::gpu,
         {"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc",
          "mimi_decoder.mlmodelc", "constants_bin"}},
        {P::fp16, M::ane, ane},
        {P::int8, M::ane, ane},
        {P::fp16, M::aneState, aneState},
        {P::int8, M::aneState, aneState},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(platform::toString(c.placement)));
        EXPECT_EQ(ModelNames::PocketTTS::requiredModels(c.precision, c.placement), c.expected);
    }
    EXPECT_EQ(ModelNames::PocketTTS::requiredModels(P::int8), cases[1].expected);
    EXPECT_EQ(ModelNames::PocketTTS::requiredModels(), cases[0].expected);
}

TEST(SynthesisModelNames, StyleTtsBuckets) {
    using namespace ModelNames::StyleTTS2;
    EXPECT_EQ(bucketModels(64), (Set{"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}));
    EXPECT_TRUE(bucketModels(100).empty());
    EXPECT_EQ(requiredModels().size(), 8u);
    EXPECT_EQ(allModels().size(), 14u);
}

struct SupertonicCase {
    std::optional<std::string_view> variant;
    Set vectorEstimators;
};

TEST(SynthesisModelNames, SupertonicVectorEstimatorVariants) {
    const SupertonicCase cases[] = {
        {std::nullopt, {"VectorEstimator.mlmodelc"}},
        {"dyn-fp16", {"VectorEstimatorVariants/VectorEstimator_fp16.mlmodelc"}},
        {"dyn-", {"VectorEstimatorVariants/VectorEstimator_.mlmodelc"}},
        {"ane-int8",
         {"VectorEstimatorVariants/VectorEstimator_L128_int8.mlmodelc",
          "VectorEstimatorVariants/VectorEstimator_L256_int8.mlmodelc",
          "VectorEstimatorVariants/VectorEstimator_L512_int8.mlmodelc"}},
        {"DYN-fp16", {"VectorEstimator.mlmodelc"}},
        {"fp16", {"VectorEstimator.mlmodelc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variant.value_or("(none)")));
        Set expected = {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json",
                        "unicode_indexer.json"};
        expected.insert(c.vectorEstimators.begin(), c.vectorEstimators.end());
        EXPECT_EQ(ModelNames::Supertonic3::requiredFiles(c.variant), expected);
    }
    EXPECT_EQ(ModelNames::Supertonic3::requiredFiles(), ModelNames::Supertonic3::requiredFiles(std::nullopt));
    EXPECT_EQ(ModelNames::Supertonic3::vectorEstimatorName(std::nullopt, 256), "VectorEstimator_L256");
    EXPECT_EQ(ModelNames::Supertonic3::vectorEstimatorFile(), "VectorEstimator.mlmodelc");
}

TEST(SynthesisModelNames, TonquilSynthesizersPerFrameBucket) {
    const Set models = ModelNames::Tonquil::requiredModels();
    EXPECT_EQ(models.size(), 9u);
    EXPECT_TRUE(models.contains("synthesizer_f2048.mlmodelc"));
    EXPECT_TRUE(models.contains("encoder.mlmodelc"));
}

struct LuxCase {
    const char* environment; // nullptr: unset
    std::string expected;
};

TEST(SynthesisModelNames, LuxTtsDefaultVariantFromTheEnvironment) {
    const LuxCase cases[] = {
        {nullptr, "gpu"}, {" ANE\n", "ane"}, {"gpu", "gpu"}, {"Gpu ", "gpu"}, {"metal", "gpu"}, {"", "gpu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment ? c.environment : "(unset)");
        testing_support::ScopedEnv variant("CORVENNA_LUXTTS_VARIANT", c.environment);
        EXPECT_EQ(ModelNames::LuxTts::defaultVariant(), c.expected);
    }
    testing_support::ScopedEnv unset("CORVENNA_LUXTTS_VARIANT", nullptr);
    EXPECT_EQ(ModelNames::LuxTts::variantOverride(), std::nullopt);
    EXPECT_TRUE(ModelNames::LuxTts::requiredFiles("word").contains("word/TextEncoder.mlmodelc"));
    EXPECT_EQ(ModelNames::LuxTts::fmDecoderFile("ane"), "ane/FmDecoder.mlmodelc");
}

TEST(SynthesisModelNames, KokoroSetSizes) {
    EXPECT_EQ(ModelNames::KokoroAne::requiredModels().size(), 9u);
    EXPECT_EQ(ModelNames::KokoroAne::requiredModelsZh().size(), 10u);
    EXPECT_EQ(ModelNames::KokoroAne::requiredModelsJa().size(), 9u);
}

TEST(SynthesisModelNames, ChatterboxCapacitiesAndAuxiliaryFiles) {
    using ModelNames::ChatterboxNano::requiredModels;
    EXPECT_EQ(requiredModels(), requiredModels(ChatterboxNanoOutputCapacity::standard));
    EXPECT_TRUE(requiredModels(ChatterboxNanoOutputCapacity::extended).contains("HiFT-T2000-fp16.mlmodelc"));
    EXPECT_EQ(ModelNames::ChatterboxNano::auxFiles.size(), 5u);
    EXPECT_EQ(ModelNames::Chatterbox::auxFiles[2], "tokenizer/grapheme_mtl_merged_expanded_v1.json");
    EXPECT_FALSE(
        ModelNames::NeuTts::requiredModels().contains(std::string(ModelNames::NeuTts::tokenizerFile)));
}

} // namespace
} // namespace corvenna
