#include "engine/asr/vocabulary/ctc_models.h"
#include "engine/asr/vocabulary/custom_vocabulary_context.h"
#include "engine/models/model_hub.h"
#include "platform/error.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

std::vector<std::string> texts(const CustomVocabularyContext& context) {
    std::vector<std::string> out;
    for (const auto& term : context.terms)
        out.push_back(term.text);
    return out;
}

TEST(CustomVocabularyTerm, ClampsSimilarityAndLowercasesOnce) {
    struct Case {
        std::optional<float> given;
        std::optional<float> kept;
    };
    for (const Case& c : {Case{1.7f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.4f, 0.4f}, Case{std::nanf(""), 0.0f},
                          Case{std::nullopt, std::nullopt}}) {
        const CustomVocabularyTerm term("\u00C9cole", 250.0f, std::nullopt, std::nullopt, std::nullopt,
                                        c.given);
        EXPECT_EQ(term.minSimilarity, c.kept);
        EXPECT_EQ(term.weight, 250.0f);
        EXPECT_EQ(term.textLowercased, "\u00E9cole");
    }
}

TEST(CustomVocabularyTerm, WritesOnlyPresentKeys) {
    const CustomVocabularyTerm bare("Kubernetes");
    EXPECT_EQ(bare.toJson().dump(), R"({"text":"Kubernetes"})");
    const CustomVocabularyTerm full("Kubernetes", 2.0f, std::vector<std::string>{"k8s"},
                                    std::vector<std::int64_t>{1}, std::vector<std::int64_t>{4, 5}, 0.5f);
    const auto json = full.toJson();
    EXPECT_EQ(
        json.dump(),
        R"({"aliases":["k8s"],"ctcTokenIds":[4,5],"minSimilarity":0.5,"text":"Kubernetes","tokenIds":[1],"weight":2.0})");
    EXPECT_EQ(CustomVocabularyTerm::fromJson(json, "term"), full);
}

TEST(CustomVocabularyFile, ChoosesTheFormatByTheFirstByteAfterBlanks) {
    TempDir dir;
    struct Case {
        std::string_view bytes;
        std::vector<std::string> terms;
        float alpha;
    };
    const Case cases[] = {
        {" \t\r\n{\"terms\":[{\"text\":\"Kubernetes\"}],\"alpha\":0.75}", {"Kubernetes"}, 0.75f},
        {"\xEF\xBB\xBF{\"terms\":[{\"text\":\"Kubernetes\"}],\"alpha\":0.75}", {"Kubernetes"}, 0.75f},
        {"\xEF\xBB\xBFKubernetes\nkubectl", {"Kubernetes", "kubectl"}, 0.5f},
        {"Kubernetes", {"Kubernetes"}, 0.5f},
        {"", {}, 0.5f},
        {" \n\t", {}, 0.5f},
    };
    for (const Case& c : cases) {
        writeFile(dir / "vocab", c.bytes);
        const auto context = CustomVocabularyContext::loadVocabularyFile(dir / "vocab");
        EXPECT_EQ(texts(context), c.terms) << c.bytes;
        EXPECT_EQ(context.alpha, c.alpha) << c.bytes;
        EXPECT_EQ(context.minCtcScore, -12.0f);
        EXPECT_EQ(context.minSimilarity, 0.52f);
        EXPECT_EQ(context.minCombinedConfidence, 0.54f);
        EXPECT_EQ(context.minTermLength, 3);
    }
}

TEST(CustomVocabularyFile, JsonKeepsThresholdsAndCleansTerms) {
    TempDir dir;
    writeFile(dir / "v.json", R"({"terms": [
        {"text": "Kubernetes", "aliases": ["", "\t", " ", "k8s"], "minSimilarity": 1.7, "weight": 250,
         "tokenIds": [1, 2], "ctcTokenIds": [3]},
        {"text": "new\tyork", "aliases": ["", "\t"], "minSimilarity": -0.2},
        {"text": "\t\n"},
        {"text": "Caf\u00e9 123"},
        {"text": "plain", "aliases": []}
      ], "alpha": 0.25, "minCtcScore": -9, "minSimilarity": 0.6, "minCombinedConfidence": 0.7,
      "minTermLength": 2, "other": true})");
    testing_support::LogRecorder log;
    const auto context = CustomVocabularyContext::load(dir / "v.json");
    ASSERT_EQ(texts(context), (std::vector<std::string>{"Kubernetes", "newyork", "Caf\u00E9 123", "plain"}));
    const auto& first = context.terms[0];
    EXPECT_EQ(first.aliases, (std::vector<std::string>{" ", "k8s"}));
    EXPECT_EQ(first.minSimilarity, 1.0f);
    EXPECT_EQ(first.weight, 250.0f);
    EXPECT_EQ(first.tokenIds, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(first.ctcTokenIds, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(context.terms[1].aliases, std::nullopt);
    EXPECT_EQ(context.terms[1].minSimilarity, 0.0f);
    EXPECT_EQ(context.terms[3].aliases, std::nullopt);
    EXPECT_EQ(context.alpha, 0.25f);
    EXPECT_EQ(context.minCtcScore, -9.0f);
    EXPECT_EQ(context.minSimilarity, 0.6f);
    EXPECT_EQ(context.minCombinedConfidence, 0.7f);
    EXPECT_EQ(context.minTermLength, 2);
    EXPECT_EQ(
        log.messages("CustomVocabulary"),
        (std::vector<std::string>{
            "Term 'new\tyork': contains control characters",
            "Term '\t\n': contains control characters",
            "Term '\t\n' is empty after sanitization, skipping",
            "Term 'Caf\u00E9 123': contains diacritics - consider adding ASCII alias, contains numbers, "
            "contains unusual characters",
        }));
}

TEST(CustomVocabularyFile, JsonWithEmptyTermsKeepsTheDocumentThresholds) {
    TempDir dir;
    writeFile(dir / "v.json", R"({"terms": [], "minSimilarity": 0.9, "alpha": null})");
    const auto context = CustomVocabularyContext::load(dir / "v.json");
    EXPECT_TRUE(context.terms.empty());
    EXPECT_EQ(context.minSimilarity, 0.9f);
    EXPECT_EQ(context.alpha, 0.5f);
}

TEST(CustomVocabularyFile, BadFilesFailNamingTheFileAndTheField) {
    TempDir dir;
    const auto file = (dir / "v.json").string();
    struct Case {
        std::string_view bytes;
        std::string message;
    };
    const Case cases[] = {
        {R"({"alpha": 1})",
         "The vocabulary file " + file + ": Invalid value at terms: expected a value (the key is required)."},
        {R"({"terms": [{"weight": 1}]})",
         "The vocabulary file " + file +
             ": Invalid value at terms[0].text: expected a value (the key is required)."},
        {R"({"terms": [{"text": 5}]})",
         "The vocabulary file " + file +
             ": Invalid value at terms[0].text: expected a text, found a number."},
        {R"({"terms": "x"})", "The vocabulary file " + file + ": Invalid value at terms: expected an array."},
        {R"([1])", "The vocabulary file " + file + " must hold one JSON object with a \"terms\" list."},
    };
    for (const Case& c : cases) {
        writeFile(dir / "v.json", c.bytes);
        EXPECT_EQ(testing_support::failureMessage([&] { CustomVocabularyContext::load(dir / "v.json"); }),
                  c.message)
            << c.bytes;
    }
    writeFile(dir / "v.json", "{\"terms\": [");
    EXPECT_TRUE(testing_support::failureMessage([&] {
                    CustomVocabularyContext::load(dir / "v.json");
                }).starts_with("The vocabulary file " + file + " is not valid JSON: "));
    EXPECT_TRUE(testing_support::failureMessage([&] {
                    CustomVocabularyContext::loadVocabularyFile(dir / "missing");
                }).starts_with("Cannot read the vocabulary file " + (dir / "missing").string() + ": "));
}

TEST(CustomVocabularyFile, PlainTextGrammar) {
    TempDir dir;
    writeFile(dir / "v.txt", "# a comment\n"
                             "   # indented comment\n"
                             "C#\r\n"
                             "\n"
                             "Kubernetes: k8s , ,kube, , \r"
                             "ends with colon:\x0B"
                             ": no term\x0C"
                             "Tim: a:b, c\xC2\x85"
                             "  spaced  \xE2\x80\xA8"
                             "last\xE2\x80\xA9");
    testing_support::LogRecorder log;
    const auto context = CustomVocabularyContext::loadFromSimpleFormat(dir / "v.txt");
    ASSERT_EQ(texts(context),
              (std::vector<std::string>{"C#", "Kubernetes", "ends with colon", "Tim", "spaced", "last"}));
    EXPECT_EQ(context.terms[1].aliases, (std::vector<std::string>{"k8s", "kube"}));
    EXPECT_EQ(context.terms[2].aliases, std::nullopt);
    EXPECT_EQ(context.terms[3].aliases, (std::vector<std::string>{"a:b", "c"}));
    for (const auto& term : context.terms) {
        EXPECT_EQ(term.weight, 10.0f);
        EXPECT_EQ(term.tokenIds, std::nullopt);
        EXPECT_EQ(term.ctcTokenIds, std::nullopt);
        EXPECT_EQ(term.minSimilarity, std::nullopt);
    }
    EXPECT_TRUE(log.messages("CustomVocabulary").empty());
}

TEST(CustomVocabularyFile, PlainTextThatIsNotUtf8FailsNamingTheLine) {
    TempDir dir;
    writeFile(dir / "v.txt", "one\ntwo\nth\xFFree\n");
    EXPECT_EQ(testing_support::failureMessage(
                  [&] { CustomVocabularyContext::loadFromSimpleFormat(dir / "v.txt"); }),
              "Cannot read the vocabulary file " + (dir / "v.txt").string() + ": line 3 is not valid UTF-8");
}

TEST(CustomVocabularyFile, OverlongTermsAreDroppedWithAWarning) {
    TempDir dir;
    const std::string longest(256, 'a');
    const std::string tooLong(257, 'b');
    writeFile(dir / "v.txt", longest + "\n" + tooLong + "\nshort\n");
    testing_support::LogRecorder log;
    const auto plain = CustomVocabularyContext::loadFromSimpleFormat(dir / "v.txt");
    EXPECT_EQ(texts(plain), (std::vector<std::string>{longest, "short"}));
    writeFile(dir / "v.json", R"({"terms":[{"text":")" + tooLong + R"("},{"text":"short"}]})");
    const auto json = CustomVocabularyContext::load(dir / "v.json");
    EXPECT_EQ(texts(json), (std::vector<std::string>{"short"}));
    const std::string warning =
        "Term '" + std::string(40, 'b') + "…' is longer than 256 characters, skipping";
    EXPECT_EQ(log.messages("CustomVocabulary"), (std::vector<std::string>{warning, warning}));
}

TEST(CustomVocabularyFile, LoadingWithCtcTokensFetchesTheModelsAndEncodesEveryTerm) {
    testing_support::ModelHubTestEnvironment environment;
    const auto tiny = testing_support::onnxTestModel("ctc_spotter") / "standard";
    for (const char* file : {"MelSpectrogram.mlmodelc/model.onnx", "AudioEncoder.mlmodelc/model.onnx",
                             "vocab.json", "tokenizer.json"})
        environment.hub.addFile("Harrowmere/parakeet-ctc-spotter-110m-coreml", file,
                                {testing_support::readFile(tiny / file)});
    environment.startHub();
    writeFile(environment.temp / "terms.json", R"({"terms": [
        {"text": "Kubernetes", "ctcTokenIds": [1], "tokenIds": [3], "aliases": ["k8s"], "minSimilarity": 0.7,
         "weight": 2},
        {"text": "\ud83d\ude42"}
      ], "alpha": 0.3})");
    testing_support::LogRecorder log;
    const auto [context, models] =
        CustomVocabularyContext::loadWithCtcTokens(environment.temp / "terms.json", CtcModelVariant::ctc110m);
    ASSERT_EQ(texts(context), (std::vector<std::string>{"Kubernetes"}));
    const auto& term = context.terms[0];
    EXPECT_EQ(term.ctcTokenIds->size(), 5u);
    EXPECT_EQ(term.ctcTokenIds->front(), 27); // ▁k
    EXPECT_EQ(term.tokenIds, std::nullopt);
    EXPECT_EQ(term.aliases, (std::vector<std::string>{"k8s"}));
    EXPECT_EQ(term.minSimilarity, 0.7f);
    EXPECT_EQ(term.weight, 2.0f);
    EXPECT_EQ(context.alpha, 0.3f);
    EXPECT_EQ(models.vocabulary.size(), 64u);
    EXPECT_TRUE(
        log.contains("CustomVocabulary", "Vocabulary term '\U0001F642' produced no CTC tokens; dropped"));
    EXPECT_ANY_THROW(CustomVocabularyContext::loadWithCtcTokens(environment.temp / "missing.json",
                                                                CtcModelVariant::ctc110m));
}

} // namespace
} // namespace corvenna
