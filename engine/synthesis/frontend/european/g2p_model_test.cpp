#include "engine/synthesis/frontend/european/g2p_model.h"
#include "platform/json.h"
#include "platform/neural/neural_error.h"
#include "testing/log_recorder.h"
#include "testing/multi_array_values.h"
#include "testing/temp_dir.h"
#include "testing/tiny_g2p_models.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

using testing_support::LogRecorder;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::valuesOf;
namespace tiny = testing_support::tiny_g2p;
using Kind = G2PModel::G2PModelError::Kind;
using Phonemes = std::optional<std::vector<std::string>>;

class G2PModelTest : public ::testing::Test {
protected:
    TempDir temp;
    std::filesystem::path folder = temp / "kokoro";
    ScopedEnv noCi{"CI", nullptr};

    void SetUp() override { std::filesystem::create_directories(folder); }
    LogRecorder log;

    std::string failure(G2PModel& model, std::string_view word, Kind expected) {
        try {
            model.phonemize(word);
        } catch (const G2PModel::G2PModelError& error) {
            EXPECT_EQ(error.kind(), expected);
            return error.what();
        }
        return "(no error)";
    }
};

TEST_F(G2PModelTest, FeedsTheWordAndDecodesGreedily) {
    const auto files = tiny::ScriptedG2PFolder::english(
        folder, {}, R"({"grapheme_to_id": {"a": 5, "b": 6}, "id_to_phoneme": {"5": "A", "6": "B"}})");
    G2PModel model(folder);
    EXPECT_EQ(model.phonemize("ab"), (Phonemes{{"A", "B"}}));

    const auto encoderCalls = files.encoder().calls();
    ASSERT_EQ(encoderCalls.size(), 1u);
    const auto& ids = *encoderCalls[0].inputs.at("input_ids").multiArrayValue();
    EXPECT_EQ(ids.shape(), (platform::neural::Shape{1, 4}));
    EXPECT_EQ(ids.type(), platform::neural::ElementType::Int32);
    EXPECT_EQ(valuesOf(ids), (std::vector<double>{1, 5, 6, 2}));

    const auto decoderCalls = files.decoder().calls();
    ASSERT_EQ(decoderCalls.size(), 3u) << "a, b, then the end";
    const auto& third = decoderCalls[2].inputs;
    EXPECT_EQ(valuesOf(*third.at("decoder_input_ids").multiArrayValue()), (std::vector<double>{1, 5, 6}));
    EXPECT_EQ(valuesOf(*third.at("position_ids").multiArrayValue()), (std::vector<double>{2, 3, 4}));
    const auto& mask = *third.at("causal_mask").multiArrayValue();
    EXPECT_EQ(mask.shape(), (platform::neural::Shape{1, 3, 3}));
    EXPECT_EQ(mask.type(), platform::neural::ElementType::Float32);
    EXPECT_EQ(valuesOf(mask), (std::vector<double>{0, -10000, -10000, 0, 0, -10000, 0, 0, 0}));
    EXPECT_EQ(files.encoder().loads().at(0).computeUnits, platform::neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(files.decoder().loads().at(0).computeUnits, platform::neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(
        log.messages("G2PModel"),
        (std::vector<std::string>{"Loaded G2P vocab (2 graphemes, 2 phonemes)", "Loaded G2P CoreML models"}));
    EXPECT_EQ(log.entries().front().subsystem, "com.corvenna.tts");
}

TEST_F(G2PModelTest, ReadsWordsLetterByLetter) {
    const auto files = tiny::ScriptedG2PFolder::english(folder);
    G2PModel model(folder);
    struct Case {
        std::string word;
        Phonemes phonemes;
    };
    const Case cases[] = {
        {"cat", Phonemes{{"k", "æ", "t"}}},
        {"Zork", Phonemes{{"ɑ", "ɹ", "k"}}}, // Z is unknown
        {"box", Phonemes{{"b", "ɑ", "ks"}}},
        {"", std::nullopt},           // the start and end ids alone
        {"ZZ", std::nullopt},         // only unknown ids
        {"'", std::nullopt},          // an id without a phoneme
        {"ch", Phonemes{{"k", "h"}}}, // the two-character key is never used
        {"\xF0\x9F\x98\x80"
         "a",
         Phonemes{{"æ"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.phonemize(c.word), c.phonemes) << c.word;
}

TEST_F(G2PModelTest, ReadsTheSpecialIdsOfTheVocabulary) {
    const auto files = tiny::ScriptedG2PFolder::english(
        folder, {},
        R"({"grapheme_to_id": {"a": 5}, "id_to_phoneme": {"5": "A", "+9": "N", "-3": "M"},
            "bos_token_id": 9, "eos_token_id": 8, "unk_token_id": "not a number"})");
    G2PModel model(folder);
    EXPECT_EQ(model.phonemize("a"), Phonemes{{"A"}}) << "9 (\"+9\") is the start and is left out";
    const auto ids = files.encoder().calls().at(0).inputs.at("input_ids").multiArrayValue();
    EXPECT_EQ(valuesOf(*ids), (std::vector<double>{9, 5, 8}));
    const auto decoderCalls = files.decoder().calls();
    ASSERT_EQ(decoderCalls.size(), 2u) << "the copied 8 ends the decode";
    EXPECT_EQ(valuesOf(*decoderCalls[0].inputs.at("decoder_input_ids").multiArrayValue()),
              std::vector<double>{9});
}

TEST_F(G2PModelTest, DepartingModelsFollowTheArgmaxRule) {
    struct Case {
        const char* what;
        tiny::ModelVariant variant;
        Phonemes phonemes;
    };
    const Case cases[] = {
        {"no end: 64 steps at most", {.neverEnds = true}, Phonemes(std::vector<std::string>(64, "æ"))},
        {"a NaN first score does not win", {.nanFirstLogit = true}, Phonemes{{"k", "æ", "t"}}},
        {"ties go to the lower index", {.tiedLogits = true}, Phonemes{{"k", "æ", "t"}}},
        {"a row of NaN gives 0, which is no phoneme", {.allNanLogits = true}, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir caseTemp;
        const auto files = tiny::ScriptedG2PFolder::english(caseTemp.path(), c.variant);
        G2PModel model(caseTemp.path());
        EXPECT_EQ(model.phonemize("cat"), c.phonemes) << c.what;
    }
}

TEST_F(G2PModelTest, EveryStepFeedsTheExpectedCausalMask) {
    // The decoder adds the mask's deviation to id 63 ("!"); a model fed a zero mask would give "æ" and then
    // "!" until the cap. The mask the model receives is right, so nothing shows.
    const auto files = tiny::ScriptedG2PFolder::english(folder);
    G2PModel model(folder);
    EXPECT_EQ(model.phonemize("abc"), (Phonemes{{"æ", "b", "k"}}));
}

TEST_F(G2PModelTest, ModelsThatGiveNoUsableOutputFailThePrediction) {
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
         "G2P encoder prediction failed."},
        {"no logits", {.noLogits = true}, Kind::decoderPredictionFailed, "G2P decoder prediction failed."},
        {"rank-2 logits",
         {.rank2Logits = true},
         Kind::decoderPredictionFailed,
         "G2P decoder prediction failed."},
        {"logits without the last row",
         {.shortLogits = true},
         Kind::decoderPredictionFailed,
         "G2P decoder prediction failed."},
    };
    for (const Case& c : cases) {
        TempDir caseTemp;
        const auto files = tiny::ScriptedG2PFolder::english(caseTemp.path(), c.variant);
        G2PModel model(caseTemp.path());
        EXPECT_EQ(failure(model, "cat", c.kind), c.message) << c.what;
    }
    // Prediction failures fail the call even in CI.
    ScopedEnv ci{"CI", "true"};
    TempDir caseTemp;
    const auto files = tiny::ScriptedG2PFolder::english(caseTemp.path(), {.noLogits = true});
    G2PModel model(caseTemp.path());
    EXPECT_THROW(model.phonemize("cat"), G2PModel::G2PModelError);
}

TEST_F(G2PModelTest, AWordBeyondTheEncodersBoundIsNotSent) {
    const auto files = tiny::ScriptedG2PFolder::english(folder, {.encoderBound = 6});
    G2PModel model(folder);
    EXPECT_EQ(model.phonemize("abcd"), (Phonemes{{"æ", "b", "k", "d"}})) << "six ids fit";
    EXPECT_EQ(model.phonemize("abcde"), std::nullopt);
    EXPECT_EQ(files.encoder().calls().size(), 1u);
    EXPECT_EQ(
        log.messages("G2PModel").back(),
        "G2P input of 7 ids exceeds the encoder's bound of 6; returning nil for a word of 5 characters");
}

TEST_F(G2PModelTest, AnEncoderWithoutADeclaredBoundTakes1024Ids) {
    const auto files = tiny::ScriptedG2PFolder::english(folder);
    G2PModel model(folder);
    EXPECT_TRUE(model.phonemize(std::string(1022, 'a')).has_value());
    EXPECT_EQ(model.phonemize(std::string(1023, 'a')), std::nullopt);
}

TEST_F(G2PModelTest, MissingFilesFailTheCallOutsideCi) {
    G2PModel model(folder);
    const auto vocabulary = (folder / "g2p_vocab.json").string();
    EXPECT_EQ(failure(model, "ab", Kind::vocabLoadFailed),
              "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + vocabulary);
    EXPECT_THROW(model.loadIfNeeded(), G2PModel::G2PModelError);
}

TEST_F(G2PModelTest, MissingFilesGiveNothingInCi) {
    ScopedEnv ci{"CI", "true"};
    G2PModel model(folder);
    EXPECT_EQ(model.phonemize("ab"), std::nullopt);
    EXPECT_EQ(log.messages("G2PModel"),
              std::vector<std::string>{"G2P unavailable in CI, returning nil for word: ab"});
    EXPECT_THROW(model.loadIfNeeded(), G2PModel::G2PModelError) << "the preload still says why";
}

TEST_F(G2PModelTest, AModelFilePlacedAfterAFailedLoadIsLoadedNextTime) {
    auto files = tiny::ScriptedG2PFolder::english(folder);
    std::filesystem::rename(folder / "G2PDecoder.mlmodelc", temp / "aside");
    G2PModel model(folder);
    EXPECT_EQ(failure(model, "cat", Kind::modelLoadFailed),
              "Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " +
                  (folder / "G2PDecoder.mlmodelc").string());
    std::filesystem::rename(folder / "G2PEncoder.mlmodelc", temp / "aside-encoder");
    EXPECT_EQ(failure(model, "cat", Kind::modelLoadFailed),
              "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " +
                  (folder / "G2PEncoder.mlmodelc").string())
        << "both files are checked before either loads";
    std::filesystem::rename(temp / "aside", folder / "G2PDecoder.mlmodelc");
    std::filesystem::rename(temp / "aside-encoder", folder / "G2PEncoder.mlmodelc");
    EXPECT_EQ(model.phonemize("cat"), (Phonemes{{"k", "æ", "t"}}));
}

TEST_F(G2PModelTest, AModelFolderTheRuntimeCannotLoadFailsWithItsError) {
    const auto files = tiny::ScriptedG2PFolder::english(folder);
    std::filesystem::remove_all(folder / "G2PEncoder.mlmodelc");
    testing_support::writeFile(folder / "G2PEncoder.mlmodelc", "not a folder");
    G2PModel model(folder);
    EXPECT_THROW(model.phonemize("cat"), platform::neural::ModelLoadError);
}

TEST_F(G2PModelTest, RefusesVocabulariesOfAnotherShape) {
    struct Case {
        std::string json;
        std::string message;
    };
    const std::string invalid = "Failed to load G2P g2p_vocab.json: invalid JSON structure";
    const Case cases[] = {
        {"[]", invalid},
        {R"({"id_to_phoneme": {}})", invalid},
        {R"({"grapheme_to_id": {}})", invalid},
        {R"({"grapheme_to_id": {"a": "5"}, "id_to_phoneme": {}})", invalid},
        {R"({"grapheme_to_id": {"a": 5.5}, "id_to_phoneme": {}})", invalid},
        {R"({"grapheme_to_id": {"a": 2147483648}, "id_to_phoneme": {}})", invalid},
        {R"({"grapheme_to_id": {"a": -2147483649}, "id_to_phoneme": {}})", invalid},
        {R"({"grapheme_to_id": {}, "id_to_phoneme": {"5": 5}})", invalid},
        {R"({"grapheme_to_id": {}, "id_to_phoneme": {"4294967296": "x"}})", invalid},
        {R"({"grapheme_to_id": {}, "id_to_phoneme": {}, "eos_token_id": 9999999999})", invalid},
    };
    for (const Case& c : cases) {
        testing_support::writeFile(folder / "g2p_vocab.json", c.json);
        G2PModel model(folder);
        EXPECT_EQ(failure(model, "a", Kind::vocabLoadFailed), c.message) << c.json;
    }
    testing_support::writeFile(folder / "g2p_vocab.json", "{\"grapheme_to_id\": ");
    G2PModel model(folder);
    EXPECT_THROW(model.phonemize("a"), platform::JsonDecodeError) << "a parse failure passes through";
}

TEST_F(G2PModelTest, TheSharedModelReadsTheCacheFolderAtEachLoad) {
    ScopedEnv cache{"XDG_CACHE_HOME", (temp / "cache").c_str()};
    try {
        G2PModel::shared().loadIfNeeded();
        ADD_FAILURE() << "loaded";
    } catch (const G2PModel::G2PModelError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " +
                      (temp / "cache" / "corvenna" / "Models" / "kokoro" / "g2p_vocab.json").string());
    }
    EXPECT_EQ(&G2PModel::shared(), &G2PModel::shared());
}

TEST_F(G2PModelTest, ThreadsGiveTheSerialResults) {
    const auto files = tiny::ScriptedG2PFolder::english(folder);
    G2PModel model(folder);
    const std::vector<std::string> words{"cat", "Zork", "box", "quiz"};
    std::vector<Phonemes> serial;
    for (const auto& word : words)
        serial.push_back(model.phonemize(word));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                for (std::size_t i = 0; i < words.size(); ++i)
                    EXPECT_EQ(model.phonemize(words[i]), serial[i]);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
}

// The same rules as ONNX models, run by ONNX Runtime.
class G2PModelOnnxTest : public G2PModelTest {};

TEST_F(G2PModelOnnxTest, ReadsWordsThroughTheRuntime) {
    tiny::placeOnnxEnglish(folder, "plain");
    G2PModel model(folder);
    EXPECT_EQ(model.phonemize("cat"), (Phonemes{{"k", "æ", "t"}}));
    EXPECT_EQ(model.phonemize("Zork"), (Phonemes{{"ɑ", "ɹ", "k"}})) << "Z is unknown";
    EXPECT_EQ(model.phonemize("abc"), (Phonemes{{"æ", "b", "k"}})) << "no \"!\": every causal mask is right";
    EXPECT_EQ(model.phonemize(""), std::nullopt);
    EXPECT_EQ(model.phonemize("box's"), (Phonemes{{"b", "ɑ", "ks", "s"}}));
}

TEST_F(G2PModelOnnxTest, TheTinyDecoderShowsAWrongCausalMask) {
    // What makes the test above mean something: fed a mask of zeros, the decoder's id 63 wins.
    tiny::placeOnnxEnglish(folder, "plain");
    const auto decoder = platform::neural::Model::load(folder / "G2PDecoder.mlmodelc");
    auto hidden = platform::neural::MultiArray::make({1, 3, 64}, platform::neural::ElementType::Float32);
    for (std::int64_t i = 0; i < 3; ++i)
        hidden->setValueAt({0, i, 4 + i}, 1);
    auto ids = platform::neural::MultiArray::make({1, 2}, platform::neural::ElementType::Int32);
    auto positions = platform::neural::MultiArray::make({1, 2}, platform::neural::ElementType::Int32);
    positions->setValue(0, 2);
    positions->setValue(1, 3);
    const auto zeros = platform::neural::MultiArray::make({1, 2, 2}, platform::neural::ElementType::Float32);
    const auto logits =
        decoder
            ->prediction(platform::neural::DictionaryFeatureProvider({{"decoder_input_ids", ids},
                                                                      {"position_ids", positions},
                                                                      {"encoder_hidden_states", hidden},
                                                                      {"causal_mask", zeros}}))
            .multiArray("logits");
    ASSERT_TRUE(logits);
    EXPECT_EQ(logits->valueAt({0, 1, 63}), 10000.0);
    EXPECT_EQ(logits->valueAt({0, 1, 6}), 1.0) << "row 1 copies encoder row min(3 − 1, 2)";
}

TEST_F(G2PModelOnnxTest, DepartingModelsFollowTheArgmaxRule) {
    struct Case {
        const char* variant;
        Phonemes phonemes;
    };
    const Case cases[] = {
        {"no_end", Phonemes(std::vector<std::string>(64, "æ"))},
        {"nan_logits", Phonemes{{"k", "æ", "t"}}},
        {"tied_logits", Phonemes{{"k", "æ", "t"}}},
    };
    for (const Case& c : cases) {
        TempDir caseTemp;
        tiny::placeOnnxEnglish(caseTemp.path(), c.variant);
        G2PModel model(caseTemp.path());
        EXPECT_EQ(model.phonemize("cat"), c.phonemes) << c.variant;
    }
}

TEST_F(G2PModelOnnxTest, ModelsThatGiveNoUsableLogitsFailThePrediction) {
    for (const char* variant : {"no_logits", "rank2_logits"}) {
        TempDir caseTemp;
        tiny::placeOnnxEnglish(caseTemp.path(), variant);
        G2PModel model(caseTemp.path());
        EXPECT_EQ(failure(model, "cat", Kind::decoderPredictionFailed), "G2P decoder prediction failed.")
            << variant;
    }
}

TEST_F(G2PModelOnnxTest, AWordBeyondTheDeclaredBoundIsNotSent) {
    tiny::placeOnnxEnglish(folder, "bounded");
    G2PModel model(folder);
    EXPECT_EQ(model.phonemize("abcd"), (Phonemes{{"æ", "b", "k", "d"}}));
    EXPECT_EQ(model.phonemize("abcde"), std::nullopt);
}

TEST_F(G2PModelOnnxTest, ATruncatedModelFailsWithTheRuntimesLoadError) {
    tiny::placeOnnxEnglish(folder, "plain");
    const auto file = folder / "G2PDecoder.mlmodelc" / "model.onnx";
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    G2PModel model(folder);
    EXPECT_THROW(model.phonemize("cat"), platform::neural::ModelLoadError);
    ScopedEnv ci{"CI", "true"};
    EXPECT_EQ(model.phonemize("cat"), std::nullopt) << "in CI a load failure gives nothing";
}

} // namespace
} // namespace corvenna
