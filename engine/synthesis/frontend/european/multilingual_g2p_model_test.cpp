#include "engine/synthesis/frontend/european/multilingual_g2p_model.h"
#include "platform/neural/neural_error.h"
#include "testing/log_recorder.h"
#include "testing/multi_array_values.h"
#include "testing/temp_dir.h"
#include "testing/tiny_g2p_models.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvenna {
namespace {

using testing_support::LogRecorder;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::valuesOf;
namespace tiny = testing_support::tiny_g2p;
using Kind = MultilingualG2PError::Kind;
using Characters = std::optional<std::vector<std::string>>;
using Language = MultilingualG2PLanguage;

class MultilingualG2PModelTest : public ::testing::Test {
protected:
    TempDir temp;
    std::filesystem::path folder = temp / "kokoro";
    ScopedEnv noCi{"CI", nullptr};
    LogRecorder log;

    std::string failure(MultilingualG2PModel& model, std::string_view word, Kind expected) {
        try {
            model.phonemize(word, Language::french);
        } catch (const MultilingualG2PError& error) {
            EXPECT_EQ(error.kind(), expected);
            return error.what();
        }
        return "(no error)";
    }
};

TEST_F(MultilingualG2PModelTest, FeedsThePrefixedBytes) {
    const auto files = tiny::ScriptedG2PFolder::multilingual(folder);
    MultilingualG2PModel model(folder);
    EXPECT_EQ(model.phonemize("le", Language::french), (Characters{{"l", "e"}}));
    const auto calls = files.encoder().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(valuesOf(*calls[0].inputs.at("input_ids").multiArrayValue()),
              (std::vector<double>{63, 105, 117, 100, 65, 61, 35, 111, 104}));
    EXPECT_EQ(valuesOf(*calls[0].inputs.at("attention_mask").multiArrayValue()), std::vector<double>(9, 1));
    const auto decoderCalls = files.decoder().calls();
    ASSERT_EQ(decoderCalls.size(), 3u);
    EXPECT_EQ(valuesOf(*decoderCalls[2].inputs.at("decoder_input_ids").multiArrayValue()),
              (std::vector<double>{0, 111, 104}));
    EXPECT_EQ(valuesOf(*decoderCalls[2].inputs.at("encoder_attention_mask").multiArrayValue()),
              std::vector<double>(9, 1));
    EXPECT_EQ(files.encoder().loads().at(0).computeUnits, platform::neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(log.messages("MultilingualG2PModel"),
              std::vector<std::string>{"Loaded multilingual G2P CoreML models from " + folder.string()});
}

TEST_F(MultilingualG2PModelTest, DecodesBytesIntoCharacters) {
    const auto files = tiny::ScriptedG2PFolder::multilingual(folder);
    MultilingualG2PModel model(folder);
    struct Case {
        std::string word;
        Characters characters;
    };
    const Case cases[] = {
        {"chat", Characters{{"k", "h", "a", "t"}}},
        {"", std::nullopt}, // the prefix alone: the first id is the end
        {"\xC3\xA9t\xC3\xA9", Characters{{"\xC3\xA9", "t", "\xC3\xA9"}}},
        {"a b\tc", Characters{{"a", "b", "k"}}}, // c comes back as k
        {" ", Characters{std::vector<std::string>{}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.phonemize(c.word, Language::french), c.characters) << c.word;
    const auto calls = files.encoder().calls();
    EXPECT_EQ(calls[1].inputs.at("input_ids").multiArrayValue()->shape(), (platform::neural::Shape{1, 7}));
    EXPECT_EQ(calls[2].inputs.at("input_ids").multiArrayValue()->shape(), (platform::neural::Shape{1, 12}))
        << "é is two bytes";
    EXPECT_EQ(valuesOf(*calls[2].inputs.at("input_ids").multiArrayValue())[7], 0xC3 + 3);
}

TEST_F(MultilingualG2PModelTest, DepartingModelsFollowTheRules) {
    struct Case {
        const char* what;
        tiny::ModelVariant variant;
        Characters characters;
    };
    const Case cases[] = {
        {"no end: 128 bytes at most", {.neverEnds = true}, Characters(std::vector<std::string>(128, "\x01"))},
        {"bytes that are not UTF-8", {.invalidUtf8 = true}, std::nullopt},
        {"a NaN first score does not win", {.nanFirstLogit = true}, Characters{{"\xC3\xA9"}}},
        {"ties go to the lower index", {.tiedLogits = true}, Characters{{"\xC3\xA9"}}},
    };
    for (const Case& c : cases) {
        TempDir caseTemp;
        const auto files = tiny::ScriptedG2PFolder::multilingual(caseTemp.path(), c.variant);
        MultilingualG2PModel model(caseTemp.path());
        EXPECT_EQ(model.phonemize("\xC3\xA9", Language::french), c.characters) << c.what;
    }
}

TEST_F(MultilingualG2PModelTest, ModelsThatGiveNoUsableOutputFailThePrediction) {
    struct Case {
        const char* what;
        tiny::ModelVariant variant;
        Kind kind;
        std::string message;
    };
    const Case cases[] = {
        {"no hidden states",
         {.noHiddenStates = true},
         Kind::encoderPredictionFailed,
         "Multilingual G2P encoder prediction failed."},
        {"no logits",
         {.noLogits = true},
         Kind::decoderPredictionFailed,
         "Multilingual G2P decoder prediction failed."},
        {"rank-2 logits",
         {.rank2Logits = true},
         Kind::decoderPredictionFailed,
         "Multilingual G2P decoder prediction failed."},
        {"logits without the last row",
         {.shortLogits = true},
         Kind::decoderPredictionFailed,
         "Multilingual G2P decoder prediction failed."},
    };
    for (const Case& c : cases) {
        TempDir caseTemp;
        const auto files = tiny::ScriptedG2PFolder::multilingual(caseTemp.path(), c.variant);
        MultilingualG2PModel model(caseTemp.path());
        EXPECT_EQ(failure(model, "chat", c.kind), c.message) << c.what;
    }
}

TEST_F(MultilingualG2PModelTest, AnInputBeyondTheEncodersBoundIsNotSent) {
    const auto files = tiny::ScriptedG2PFolder::multilingual(folder, {.encoderBound = 10});
    MultilingualG2PModel model(folder);
    EXPECT_EQ(model.phonemize("abc", Language::french), (Characters{{"a", "b", "k"}}));
    EXPECT_EQ(model.phonemize("abcd", Language::french), std::nullopt);
    EXPECT_EQ(files.encoder().calls().size(), 1u);
    EXPECT_EQ(log.messages("MultilingualG2PModel").back(),
              "Multilingual G2P input of 11 bytes exceeds the encoder's bound of 10; returning nil");
}

TEST_F(MultilingualG2PModelTest, MissingFilesFailOutsideCiAndGiveNothingInCi) {
    MultilingualG2PModel model(folder);
    EXPECT_EQ(failure(model, "chat", Kind::modelLoadFailed),
              "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                  (folder / "MultilingualG2PEncoder.mlmodelc").string());
    ScopedEnv ci{"CI", "1"};
    EXPECT_EQ(model.phonemize("chat", Language::french), std::nullopt);
    EXPECT_EQ(log.messages("MultilingualG2PModel"),
              std::vector<std::string>{"Multilingual G2P unavailable in CI, returning nil for word: chat"});
    EXPECT_THROW(model.ensureModelsAvailable(), MultilingualG2PError);
}

TEST_F(MultilingualG2PModelTest, AModelPlacedAfterAFailedLoadIsLoadedNextTime) {
    auto files = tiny::ScriptedG2PFolder::multilingual(folder);
    std::filesystem::rename(folder / "MultilingualG2PDecoder.mlmodelc", temp / "aside");
    MultilingualG2PModel model(folder);
    EXPECT_EQ(failure(model, "chat", Kind::modelLoadFailed),
              "Failed to load multilingual G2P CoreML model: MultilingualG2PDecoder.mlmodelc not found at " +
                  (folder / "MultilingualG2PDecoder.mlmodelc").string());
    std::filesystem::rename(temp / "aside", folder / "MultilingualG2PDecoder.mlmodelc");
    model.ensureModelsAvailable();
    EXPECT_EQ(model.phonemize("chat", Language::french), (Characters{{"k", "h", "a", "t"}}));
}

TEST(MultilingualG2PLanguage, CodesPrefixesAndVoices) {
    struct Case {
        Language language;
        std::string_view code;
        std::string_view voice;
    };
    const Case cases[] = {
        {Language::americanEnglish, "eng-us", "af_heart"},
        {Language::britishEnglish, "eng-uk", "bm_x"},
        {Language::spanish, "spa", "ef_dora"},
        {Language::french, "fra", "ff_siwis"},
        {Language::hindi, "hin", "hm_x"},
        {Language::italian, "ita", "if_x"},
        {Language::japanese, "jpn", "jf_alpha"},
        {Language::brazilianPortuguese, "por-bz", "pm_x"},
        {Language::mandarinChinese, "cmn", "zm_x"},
    };
    ASSERT_EQ(std::size(cases), allMultilingualG2PLanguages.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(allMultilingualG2PLanguages[i], c.language);
        EXPECT_EQ(charsiuCode(c.language), c.code);
        EXPECT_EQ(platform::fromString<Language>(c.code), c.language);
        EXPECT_EQ(prefix(c.language), "<" + std::string(c.code) + ">: ");
        EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice(c.voice), c.language) << c.voice;
    }
    EXPECT_EQ(prefix(Language::french).size(), 7u);
    EXPECT_EQ(platform::fromString<Language>("fr"), std::nullopt);
    for (const char* voice : {"f", "", "kf_x", "FF_siwis", "Zm"})
        EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice(voice), std::nullopt) << voice;
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("ff"), Language::french);
}

TEST(NemoTextNormalizer, PassesTextThrough) {
    EXPECT_FALSE(NemoTextNormalizer::isAvailable);
    for (const auto& [language, raw] : platform::EnumNames<NemoTextNormalizer::Language>::names) {
        EXPECT_EQ(NemoTextNormalizer::normalize("$5 and 42 \xE2\x82\xAC", language),
                  "$5 and 42 \xE2\x82\xAC");
        EXPECT_EQ(platform::fromString<NemoTextNormalizer::Language>(raw), language);
    }
    EXPECT_EQ(platform::fromString<NemoTextNormalizer::Language>("fra"), std::nullopt);
}

// The same rules as ONNX models, run by ONNX Runtime.
class MultilingualG2PModelOnnxTest : public MultilingualG2PModelTest {};

TEST_F(MultilingualG2PModelOnnxTest, ReadsWordsThroughTheRuntime) {
    tiny::placeOnnxMultilingual(folder, "plain");
    MultilingualG2PModel model(folder);
    EXPECT_EQ(model.phonemize("chat", Language::french), (Characters{{"k", "h", "a", "t"}}));
    EXPECT_EQ(model.phonemize("le", Language::french), (Characters{{"l", "e"}}));
    EXPECT_EQ(model.phonemize("\xC3\xA9t\xC3\xA9", Language::french),
              (Characters{{"\xC3\xA9", "t", "\xC3\xA9"}}));
    EXPECT_EQ(model.phonemize("", Language::french), std::nullopt);
}

TEST_F(MultilingualG2PModelOnnxTest, DepartingModelsFollowTheRules) {
    struct Case {
        const char* variant;
        Characters characters;
    };
    const Case cases[] = {
        {"no_end", Characters(std::vector<std::string>(128, "\x01"))},
        {"invalid_utf8", std::nullopt},
        {"nan_logits", Characters{{"\xC3\xA9"}}},
        {"tied_logits", Characters{{"\xC3\xA9"}}},
    };
    for (const Case& c : cases) {
        TempDir caseTemp;
        tiny::placeOnnxMultilingual(caseTemp.path(), c.variant);
        MultilingualG2PModel model(caseTemp.path());
        EXPECT_EQ(model.phonemize("\xC3\xA9", Language::french), c.characters) << c.variant;
    }
}

TEST_F(MultilingualG2PModelOnnxTest, ModelsThatGiveNoUsableLogitsFailThePrediction) {
    for (const char* variant : {"no_logits", "rank2_logits"}) {
        TempDir caseTemp;
        tiny::placeOnnxMultilingual(caseTemp.path(), variant);
        MultilingualG2PModel model(caseTemp.path());
        EXPECT_EQ(failure(model, "chat", Kind::decoderPredictionFailed),
                  "Multilingual G2P decoder prediction failed.")
            << variant;
    }
}

TEST_F(MultilingualG2PModelOnnxTest, AnInputBeyondTheDeclaredBoundIsNotSent) {
    tiny::placeOnnxMultilingual(folder, "bounded");
    MultilingualG2PModel model(folder);
    EXPECT_EQ(model.phonemize("abc", Language::french), (Characters{{"a", "b", "k"}}));
    EXPECT_EQ(model.phonemize("abcd", Language::french), std::nullopt);
}

TEST_F(MultilingualG2PModelOnnxTest, ATruncatedModelFailsWithTheRuntimesLoadError) {
    tiny::placeOnnxMultilingual(folder, "plain");
    const auto file = folder / "MultilingualG2PEncoder.mlmodelc" / "model.onnx";
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    MultilingualG2PModel model(folder);
    EXPECT_THROW(model.phonemize("chat", Language::french), platform::neural::ModelLoadError);
}

} // namespace
} // namespace corvenna
