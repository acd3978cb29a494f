#include "engine/synthesis/frontend/cjk/mandarin_g2p.h"
#include "engine/synthesis/frontend/cjk/mandarin_g2pw_model.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "platform/neural/model.h"
#include "testing/cjk_test_data.h"
#include "testing/log_recorder.h"
#include "testing/scripted_g2pw_model.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tiny_g2pw_model.h"

#include <functional>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Strings = std::vector<std::string>;
using testing_support::ScriptedG2pwModel;

MandarinPinyinDict tinyDict() {
    return MandarinPinyinDict(
        {{"女儿", {"nǚ", "ér"}}, {"银行", {"yín", "háng"}}, {"中国", {"zhōng", "guó"}}, {"空空", {}}},
        {{U'你', {"nǐ"}},
         {U'好', {"hǎo", "hào"}},
         {U'不', {"bù"}},
         {U'是', {"shì"}},
         {U'玩', {"wán"}},
         {U'儿', {"ér"}},
         {U'女', {"nǚ"}},
         {U'花', {"huā"}},
         {U'行', {"xíng", "háng"}},
         {U'走', {"zǒu"}},
         {U'我', {"wǒ"}},
         {U'个', {"gè"}},
         {U'哟', {"yo"}},
         {U'中', {"zhōng", "zhòng"}},
         {U'国', {"guó"}},
         {U'空', {}}});
}

std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
        return error.what();
    }
    return "(no failure)";
}

TEST(MandarinG2P, PhonemizesText) {
    const MandarinG2P g2p(tinyDict(), nullptr, nullptr);
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"你好", "ㄋㄧ2ㄏㄠ3"},               // third-tone sandhi
        {"不是", "ㄅㄨ2ㄕ十4"},               // bu before a fourth tone
        {"玩儿", "万ㄦ2"},                    // erhua: 儿 merges into 玩
        {"女儿", "ㄋㄩ3ㄦ2"},                 // a phrase in the exception list keeps its 儿
        {"花儿", "ㄏ穵1ㄦ2"},                 // so does a run ending in 花儿
        {"\uFF0C\u3002", ",."},               // punctuation only
        {"  你  好 \n", "ㄋㄧ3 ㄏㄠ3"},       // one space inside, none at the ends; the space splits sandhi
        {"我abc我", "我3abc我3"},             // ASCII passes through in one piece
        {"你a好", "ㄋㄧ3aㄏㄠ3"},             // and splits sandhi runs
        {"你🙂好", "ㄋㄧ3🙂ㄏㄠ3"}, // a character without a reading is copied
        {"3个", "三ㄍㄜ4"},                   // numbers are spelled first; 三 has no reading here
        {"中国", "ㄓ中1ㄍ我2"},
        {"银行", "阴2ㄏㄤ2"}, // the phrase's own readings
        {"行", "ㄒ应2"},      // a polyphone without a model takes its first reading
        {"「好」", "\u201Cㄏㄠ3\u201D"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(g2p.phonemize(c.text), c.expected) << c.text;
}

TEST(MandarinG2P, AnHmmSegmenterChangesNothingForSingleCharacters) {
    using Row = MandarinJiebaHmmTables::Row;
    auto hmm = std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables(
        Row{-1, -1, -1, -1},
        {Row{-1, -1, -1, -1}, Row{-1, -1, -1, -1}, Row{-1, -1, -1, -1}, Row{-1, -1, -1, -1}}, {}));
    const MandarinG2P g2p(tinyDict(), hmm, nullptr);
    EXPECT_EQ(g2p.phonemize("你好我走"), "ㄋㄧ2ㄏㄠ2我2ㄗㄡ3");
    EXPECT_EQ(g2p.phonemize("玩儿"), "万ㄦ2");
}

TEST(MandarinG2P, TheCustomLexiconComesFirst) {
    MandarinG2P g2p(tinyDict(), nullptr, nullptr);
    g2p.setCustomLexicon(MandarinCustomLexicon::fromTokenTexts({{"中国", {"zhong4", "guo2"}},
                                                                {"走", {"@ㄗㄡ3"}},
                                                                {"a好", {"hao1"}},
                                                                {"好b", {"hao1"}},
                                                                {"不", {"bu4", "@ㄅ", "bu4"}}}));
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"中国", "ㄓ中4ㄍ我2"},        // beats the phrase
        {"你中国", "ㄋㄧ3ㄓ中4ㄍ我2"}, // after a character without a phrase, in text order
        {"走", "ㄗㄡ3"},               // bopomofo only
        {"你走你", "ㄋㄧ3ㄗㄡ3ㄋㄧ3"}, // bopomofo splits the sandhi run
        {"好a", "ㄏㄠ3a"},             // a key ending in ASCII never matches past the ASCII check
        {"不是", "ㄅㄨ4ㄅㄅㄨ2ㄕ十4"}, // syllables and bopomofo in token order; sandhi across the hit
    };
    for (const auto& c : cases)
        EXPECT_EQ(g2p.phonemize(c.text), c.expected) << c.text;
    EXPECT_EQ(g2p.customLexicon().count(), 5u);
}

TEST(MandarinG2P, FailsWithTheMessagesOfTheFrontEnds) {
    const MandarinG2P g2p(tinyDict(), nullptr, nullptr);
    const std::string prefix = "KokoroAne input processing failed: ";
    EXPECT_EQ(failureOf([&] { g2p.phonemize(""); }), prefix + "(empty input)");
    EXPECT_EQ(failureOf([&] { g2p.phonemize(" \n\t "); }), prefix + "(empty input)");
    EXPECT_EQ(failureOf([&] { g2p.phonemize(" 空空 "); }),
              prefix + "Mandarin G2P produced no phonemes for input ' 空空 '");
    EXPECT_EQ(failureOf([&] { g2p.phonemize("你\xE5\xA5"); }),
              prefix + "Mandarin G2P received text that is not valid UTF-8 at byte 3");
}

TEST(MandarinG2P, DropsSyllablesItCannotWrite) {
    testing_support::LogRecorder log;
    const MandarinG2P g2p(tinyDict(), nullptr, nullptr);
    EXPECT_EQ(g2p.phonemize("哟你"), "ㄋㄧ3");
    EXPECT_EQ(log.messages("MandarinG2P"), Strings{"Mandarin G2P dropped untranslatable syllable 'yo5'"});
}

TEST(MandarinG2P, LooksLikeHanzi) {
    struct Case {
        std::string text;
        bool expected;
    };
    const Case cases[] = {{"", false},      {"abc 123", false},   {"中", true},         {"a\u3007", true},
                          {"\u3400", true}, {"\U00020000", true}, {"\U00030000", true}, {"\uF900", true},
                          {"々", false},    {"かな", false},      {"\u9FFF", true},     {"\uA000", false}};
    for (const auto& c : cases)
        EXPECT_EQ(MandarinG2P::looksLikeHanzi(c.text), c.expected) << c.text;
}

TEST(MandarinG2P, NormalizesPunctuationAndWhitespace) {
    EXPECT_EQ(MandarinG2P::normalizeText("\n 你，好、吗。！？；：（）／「」『』 \t 啊  "),
              "你,好,吗.!?;:()/“”“” 啊");
    EXPECT_EQ(MandarinG2P::normalizeText("   "), "");
}

class MandarinG2PWithModel : public ::testing::Test {
protected:
    testing_support::TempDir temp;
    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (temp / "cache").c_str()};

    // Labels: 0 ㄏㄠˇ, 1 ㄏㄠˋ, 2 ㄏㄤˊ, 3 ㄒㄧㄥˊ. The character after the target decides: 走 gives xíng, 好
    // gives háng; any other gives hào for 好.
    std::shared_ptr<MandarinG2pwModel> model(ScriptedG2pwModel::Scores scores) {
        stub = ScriptedG2pwModel::make(temp / "g2pw.mlmodelc", 16, std::move(scores));
        return std::make_shared<MandarinG2pwModel>(
            stub->model,
            MandarinBertTokenizer(
                {{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"行", 4}, {"走", 5}, {"好", 6}}),
            MandarinPolyphoneCatalog("好\tㄏㄠˇ\n好\tㄏㄠˋ\n行\tㄏㄤˊ\n行\tㄒㄧㄥˊ\n"), 16);
    }
    std::optional<ScriptedG2pwModel> stub;
};

std::vector<double> byNextCharacter(const std::vector<std::int32_t>& ids, std::int32_t target) {
    std::vector<double> scores(4, 0.0);
    const std::int32_t after = ids.at(static_cast<std::size_t>(target) + 1);
    scores[after == 5 ? 3 : 2] = 5;
    scores[1] = 3;
    return scores;
}

TEST_F(MandarinG2PWithModel, TheModelChoosesPolyphonesByContext) {
    const MandarinG2P g2p(tinyDict(), nullptr, model(byNextCharacter));
    EXPECT_EQ(g2p.phonemize("行走"), "ㄒㄧㄥ2ㄗㄡ3");
    EXPECT_EQ(g2p.phonemize("行好"), "ㄏㄤ2ㄏㄠ4");
    EXPECT_EQ(stub->registration.calls().size(), 3u);
}

TEST_F(MandarinG2PWithModel, PhraseCharactersAreNeverSent) {
    const MandarinG2P g2p(tinyDict(), nullptr, model(byNextCharacter));
    EXPECT_EQ(g2p.phonemize("银行"), "阴2ㄏㄤ2");
    EXPECT_TRUE(stub->registration.calls().empty());
}

TEST_F(MandarinG2PWithModel, AFailingModelFallsBackToTheDictionary) {
    testing_support::LogRecorder log;
    const MandarinG2P g2p(tinyDict(), nullptr, model([](const auto&, std::int32_t) -> std::vector<double> {
                              throw std::runtime_error("the runtime gave up");
                          }));
    EXPECT_EQ(g2p.phonemize("行走"), "ㄒ应2ㄗㄡ3");
    EXPECT_EQ(log.messages("MandarinG2P"),
              Strings{"g2pW disambiguation failed (the runtime gave up) \u2014 falling back to dict pick"});
}

TEST_F(MandarinG2PWithModel, RunsTheTinyModelOnOnnxRuntime) {
    testing_support::LogRecorder log;
    const MandarinG2P g2p(tinyDict(), nullptr,
                          std::make_shared<MandarinG2pwModel>(
                              platform::neural::Model::load(testing_support::onnxTestModel("g2pw.mlmodelc")),
                              MandarinBertTokenizer(testing_support::tinyG2pwVocabulary()),
                              MandarinPolyphoneCatalog(testing_support::kTinyG2pwCatalog),
                              testing_support::kTinyG2pwMaxLength));
    EXPECT_EQ(g2p.phonemize("行走"), "ㄒㄧㄥ2ㄗㄡ3");
    EXPECT_EQ(g2p.phonemize("行好"), "ㄏㄤ2ㄏㄠ3"); // 好 is not in this catalogue: its first reading
    EXPECT_EQ(g2p.phonemize("银行"), "阴2ㄏㄤ2");
    // A sentence longer than the model's 14 characters: the characters beyond keep their first reading.
    EXPECT_EQ(g2p.phonemize("我我我我我我我我我我我我我我行走"),
              "我2我2我2我2我2我2我2我2我2我2我2我2我2我3ㄒ应2ㄗㄡ3");
    EXPECT_TRUE(log.messages("MandarinG2P").empty());
}

// The set the build makes from python3-jieba: its word list with made-up readings and its HMM tables.
TEST(MandarinG2PRealSize, ReadsTheJiebaSet) {
    const auto folder = testing_support::cjkTestData("jieba");
    const auto dict = MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin");
    EXPECT_GT(dict.phrases().size(), 300'000u);
    EXPECT_GT(dict.maxPhraseCharCount(), 4);
    auto tables = MandarinJiebaHmmTables::load(folder);
    EXPECT_EQ(tables.emitCount(), 14'632u);
    const MandarinG2P g2p(dict, std::make_shared<const MandarinJiebaHmm>(std::move(tables)), nullptr);
    const std::string phonemes = g2p.phonemize("今天天气很好，我们去公园散步吧。2024年3月5号");
    EXPECT_NE(phonemes.find("."), std::string::npos);
    EXPECT_NE(phonemes.find(','), std::string::npos);
    std::string run;
    for (int i = 0; i < 100'000; ++i)
        run += "汉";
    EXPECT_FALSE(g2p.phonemize(run).empty());
    for (const char* text : {"😀", "Привет", "abc", "，。", "e\u0301"})
        EXPECT_FALSE(g2p.phonemize(text).empty()) << text;
}

} // namespace
} // namespace corvenna
