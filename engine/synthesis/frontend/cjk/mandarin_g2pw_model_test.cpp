#include "engine/synthesis/frontend/cjk/mandarin_g2pw_model.h"
#include "platform/unicode.h"
#include "testing/scripted_g2pw_model.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tiny_g2pw_model.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using Readings = std::map<std::int64_t, std::string>;
using testing_support::kTinyG2pwCatalog;
using testing_support::ScriptedG2pwModel;
using testing_support::tinyG2pwVocabulary;

// Ids of the tiny vocabulary; labels of its catalogue: 0 ㄌㄜ˙, 1 ㄌㄧㄠˇ, 2 ㄏㄤˊ, 3 ㄒㄧㄥˊ.
constexpr std::int32_t sepId = 3, zouId = 7, haoId = 8;

// The character after the target picks the reading: 走 makes 行 xíng, 好 makes it háng; 了 at the end of the
// sentence is le, elsewhere liǎo.
std::vector<double> contextScores(const std::vector<std::int32_t>& ids, std::int32_t target) {
    std::vector<double> scores(4, 0.0);
    const std::int32_t after = ids.at(static_cast<std::size_t>(target) + 1);
    if (after == zouId)
        scores[3] = 5;
    if (after == haoId)
        scores[2] = 5;
    scores[after == sepId ? 0 : 1] += 5;
    return scores;
}

class MandarinG2pwModelTest : public ::testing::Test {
protected:
    testing_support::TempDir temp;
    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (temp / "cache").c_str()};

    MandarinG2pwModel model(const ScriptedG2pwModel& scripted, std::int64_t maxLength = 8) {
        return MandarinG2pwModel(scripted.model, MandarinBertTokenizer(tinyG2pwVocabulary()),
                                 MandarinPolyphoneCatalog(kTinyG2pwCatalog), maxLength);
    }
    ScriptedG2pwModel scripted(ScriptedG2pwModel::Scores scores = contextScores, std::int64_t maxLength = 8,
                               ElementType type = ElementType::Float32, bool giveLogits = true) {
        return ScriptedG2pwModel::make(temp / ("g2pw" + std::to_string(next++) + ".mlmodelc"), maxLength,
                                       std::move(scores), type, giveLogits);
    }
    int next = 0;
};

std::vector<std::string_view> chars(const std::string& text) {
    return platform::unicode::characters(text);
}

TEST_F(MandarinG2pwModelTest, TheContextPicksTheReading) {
    const auto stub = scripted();
    auto g2pw = model(stub);
    EXPECT_EQ(g2pw.disambiguate(chars("行走了"), {0, 2}), (Readings{{0, "ㄒㄧㄥˊ"}, {2, "ㄌㄜ˙"}}));
    EXPECT_EQ(g2pw.disambiguate(chars("行好了走"), {2, 0}), (Readings{{0, "ㄏㄤˊ"}, {2, "ㄌㄧㄠˇ"}}));
    EXPECT_EQ(stub.registration.calls().size(), 4u);
}

TEST_F(MandarinG2pwModelTest, SendsTheEncodedSentenceAndTheTargetsToken) {
    const auto stub = scripted();
    auto g2pw = model(stub);
    g2pw.disambiguate(chars("银行走"), {1});
    const auto calls = stub.registration.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto values = [&](const char* name) {
        const auto array = calls[0].inputs.at(name).multiArrayValue();
        EXPECT_EQ(array->shape(), (name == std::string("target_position") ? platform::neural::Shape{1}
                                                                          : platform::neural::Shape{1, 8}));
        return platform::neural::floatValues(*array);
    };
    EXPECT_EQ(values("input_ids"), (std::vector<float>{2, 6, 4, 7, 3, 0, 0, 0}));
    EXPECT_EQ(values("attention_mask"), (std::vector<float>{1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(values("token_type_ids"), std::vector<float>(8, 0));
    EXPECT_EQ(values("target_position"), std::vector<float>{2});
}

TEST_F(MandarinG2pwModelTest, SkipsTargetsItCannotDecide) {
    const auto stub = scripted();
    auto g2pw = model(stub);
    EXPECT_EQ(g2pw.disambiguate(chars("行走"), {}), Readings{});
    EXPECT_EQ(g2pw.disambiguate(chars("银走好"), {0, 1, 2}), Readings{}); // none in the catalogue
    // Outside the sentence, and beyond the six characters that fit eight tokens.
    EXPECT_EQ(g2pw.disambiguate(chars("走走走走走走行走"), {-1, 8, 6}), Readings{});
    EXPECT_TRUE(stub.registration.calls().empty());
}

TEST_F(MandarinG2pwModelTest, FullLengthSentencesDecideOnlyTheirFirst510Characters) {
    const auto stub = scripted(contextScores, 512);
    auto g2pw = model(stub, 512);
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += "行";
    const auto result = g2pw.disambiguate(chars(text), {508, 509, 510, 599});
    EXPECT_EQ(result.size(), 2u);
    EXPECT_TRUE(result.contains(508));
    EXPECT_TRUE(result.contains(509));
}

TEST_F(MandarinG2pwModelTest, ChoosesAmongTheCharactersOwnReadings) {
    struct Case {
        std::string name;
        std::vector<double> scores;
        std::string expected; // for 行, whose candidates are 2 then 3
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"highest own score", {9, 9, 1, 2}, "ㄒㄧㄥˊ"},
        {"tie goes to the first listed", {0, 0, 4, 4}, "ㄏㄤˊ"},
        {"not a number never wins", {0, 0, nan, -3}, "ㄒㄧㄥˊ"},
        {"all not a number", {0, 0, nan, nan}, "ㄏㄤˊ"},
        {"too few scores", {0, 1}, "ㄏㄤˊ"},
        {"only the first candidate scored", {0, 0, -100}, "ㄏㄤˊ"},
    };
    for (const auto& c : cases) {
        const auto stub = scripted([&](const auto&, std::int32_t) { return c.scores; });
        EXPECT_EQ(model(stub).disambiguate(chars("行"), {0}), (Readings{{0, c.expected}})) << c.name;
    }
}

TEST_F(MandarinG2pwModelTest, ReadsLogitsOfAnyNumericType) {
    for (const ElementType type : {ElementType::Float16, ElementType::Float64, ElementType::Int32}) {
        const auto stub = scripted(contextScores, 8, type);
        EXPECT_EQ(model(stub).disambiguate(chars("行走"), {0}), (Readings{{0, "ㄒㄧㄥˊ"}}));
    }
}

TEST_F(MandarinG2pwModelTest, AModelWithoutLogitsFails) {
    const auto stub = scripted(contextScores, 8, ElementType::Float32, false);
    auto g2pw = model(stub);
    try {
        g2pw.disambiguate(chars("行走"), {0});
        ADD_FAILURE() << "no failure";
    } catch (const MandarinG2pwModel::InferenceError& error) {
        EXPECT_STREQ(error.what(), "g2pW model output 'logits' is missing");
    }
    // Nothing to predict, nothing to fail.
    EXPECT_EQ(g2pw.disambiguate(chars("走"), {0}), Readings{});
}

TEST_F(MandarinG2pwModelTest, InputsOfTheWrongShapeAreRefusedByTheModel) {
    const auto stub = scripted(contextScores, 8);
    auto g2pw = model(stub, 6); // the tokenizer makes 6 tokens; the model takes 8
    EXPECT_THROW(g2pw.disambiguate(chars("行走"), {0}), platform::neural::PredictionError);
}

TEST(MandarinG2pwModelErrors, DescribeThemselves) {
    EXPECT_STREQ(
        MandarinG2pwModel::InferenceError::shapeMismatch("expected 512 elements for shape [1, 512], got 3")
            .what(),
        "g2pW shape mismatch: expected 512 elements for shape [1, 512], got 3");
    EXPECT_STREQ(MandarinG2pwModel::InferenceError::missingOutput("logits").what(),
                 "g2pW model output 'logits' is missing");
}

// The tiny g2pW models that testing/onnx_models/g2pw.py writes, run by ONNX Runtime: the same vocabulary and
// labels as above, the character after the target picking the reading.
class MandarinG2pwModelOnOnnxRuntime : public ::testing::Test {
protected:
    MandarinG2pwModel model(const char* folder) {
        return MandarinG2pwModel(platform::neural::Model::load(testing_support::onnxTestModel(folder)),
                                 MandarinBertTokenizer(tinyG2pwVocabulary()),
                                 MandarinPolyphoneCatalog(kTinyG2pwCatalog),
                                 testing_support::kTinyG2pwMaxLength);
    }
    testing_support::TempDir temp;
    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (temp / "cache").c_str()};
};

TEST_F(MandarinG2pwModelOnOnnxRuntime, TheContextPicksTheReading) {
    for (const char* folder : {"g2pw.mlmodelc", "g2pw_float16.mlmodelc", "g2pw_float64.mlmodelc"}) {
        auto g2pw = model(folder);
        EXPECT_EQ(g2pw.disambiguate(chars("行走了"), {0, 2}), (Readings{{0, "ㄒㄧㄥˊ"}, {2, "ㄌㄜ˙"}}))
            << folder;
        EXPECT_EQ(g2pw.disambiguate(chars("行好了走"), {2, 0}), (Readings{{0, "ㄏㄤˊ"}, {2, "ㄌㄧㄠˇ"}}))
            << folder;
    }
}

TEST_F(MandarinG2pwModelOnOnnxRuntime, ScoresThatAreNotNumbersNeverWin) {
    // 行's xíng score is not a number: after 走, háng is taken although xíng would win.
    EXPECT_EQ(model("g2pw_nan.mlmodelc").disambiguate(chars("行走"), {0}), (Readings{{0, "ㄏㄤˊ"}}));
}

TEST_F(MandarinG2pwModelOnOnnxRuntime, TooFewScoresKeepTheFirstCandidate) {
    auto g2pw = model("g2pw_two_labels.mlmodelc");
    // 行's labels 2 and 3 lie beyond the two scores; 了's labels 0 and 1 are scored.
    EXPECT_EQ(g2pw.disambiguate(chars("行走了"), {0, 2}), (Readings{{0, "ㄏㄤˊ"}, {2, "ㄌㄜ˙"}}));
}

TEST_F(MandarinG2pwModelOnOnnxRuntime, AModelWithoutLogitsFails) {
    auto g2pw = model("g2pw_no_logits.mlmodelc");
    try {
        g2pw.disambiguate(chars("行走"), {0});
        ADD_FAILURE() << "no failure";
    } catch (const MandarinG2pwModel::InferenceError& error) {
        EXPECT_STREQ(error.what(), "g2pW model output 'logits' is missing");
    }
}

} // namespace
} // namespace corvenna
