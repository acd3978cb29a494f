#include "engine/asr/vocabulary/arpa_language_model.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;
using Entry = ARPALanguageModel::Entry;

TEST(ARPALanguageModel, ReadsUnigramsAndBigramsInNaturalLogs) {
    TempDir dir;
    writeFile(dir / "lm.arpa", "\\data\\\r\n"
                               "ngram 1=2\r\n"
                               "ngram 2=1\n"
                               "\n"
                               "\\1-grams:\n"
                               "-1.0\ta\t-0.5\n"
                               "-2.0\tb\n"
                               "  -3.0\tc\tnot a number  \n"
                               "\\2-grams:\n"
                               "-0.5\ta\tb\n"
                               "-0.25\ta b\n"
                               "\\3-grams:\n"
                               "-0.1\ta\tb\tc\n"
                               "\\end\\\n"
                               "-9.0\tlater\n");
    testing_support::LogRecorder log;
    const auto model = ARPALanguageModel::load(dir / "lm.arpa");
    ASSERT_EQ(model.unigrams.size(), 3u);
    EXPECT_EQ(model.unigrams.at("a"), (Entry{-2.3025851f, -1.1512926f}));
    EXPECT_EQ(model.unigrams.at("b"), (Entry{-4.6051702f, 0.0f}));
    EXPECT_EQ(model.unigrams.at("c").backoff, 0.0f);
    ASSERT_EQ(model.bigrams.size(), 1u);
    EXPECT_EQ(model.bigrams.at("a").size(), 1u);
    EXPECT_EQ(model.bigrams.at("a").at("b"), (Entry{-1.1512926f, 0.0f}));
    EXPECT_EQ(log.messages("ARPALanguageModel"),
              (std::vector<std::string>{"ARPA file " + (dir / "lm.arpa").string() +
                                        " declares 2 1-grams but holds 3"}));

    EXPECT_EQ(model.score("b", "a"), -1.1512926f);
    EXPECT_EQ(model.score("a", std::nullopt), -2.3025851f);
    EXPECT_EQ(model.score("zzz", std::nullopt), -23.026f);
    EXPECT_NEAR(model.score("zzz", "a"), -24.177292f, 1e-5f);
    EXPECT_NEAR(model.score("c", "a"), -1.1512926f - 6.9077553f, 1e-5f);
    EXPECT_EQ(model.score("b", "unknown history"), -4.6051702f);
}

TEST(ARPALanguageModel, SkipsMalformedAndNonUtf8LinesWithAWarning) {
    TempDir dir;
    writeFile(dir / "lm.arpa", "\\data\\\n"
                               "stray header text\n"
                               "\\1-grams:\n"
                               "-1.0 a\n"
                               "nan\tb\n"
                               "inf\tc\n"
                               "-inf\td\n"
                               "-1.0\t\xFF\xFE\n"
                               "-1.0\te\tnan\n"
                               "-1.0\tf");
    testing_support::LogRecorder log;
    const auto model = ARPALanguageModel::load(dir / "lm.arpa");
    EXPECT_EQ(model.unigrams.size(), 2u);
    EXPECT_EQ(model.unigrams.at("e"), (Entry{-2.3025851f, 0.0f}));
    EXPECT_TRUE(model.unigrams.contains("f"));
    EXPECT_EQ(log.messages("ARPALanguageModel"), (std::vector<std::string>{
                                                     "Skipping malformed ARPA line: stray header text",
                                                     "Skipping malformed ARPA line: -1.0 a",
                                                     "Skipping malformed ARPA line: nan\tb",
                                                     "Skipping malformed ARPA line: inf\tc",
                                                     "Skipping malformed ARPA line: -inf\td",
                                                     "Skipping ARPA line 8: not valid UTF-8",
                                                 }));
}

TEST(ARPALanguageModel, EmptyFileGivesAnEmptyModelWithAWarning) {
    TempDir dir;
    writeFile(dir / "lm.arpa", "");
    testing_support::LogRecorder log;
    const auto model = ARPALanguageModel::load(dir / "lm.arpa");
    EXPECT_TRUE(model.unigrams.empty());
    EXPECT_TRUE(model.bigrams.empty());
    EXPECT_EQ(log.messages("ARPALanguageModel"),
              (std::vector<std::string>{"ARPA file " + (dir / "lm.arpa").string() + " holds no unigrams"}));
}

TEST(ARPALanguageModel, UnopenableFileThrows) {
    TempDir dir;
    for (const auto& path : {dir / "missing.arpa", dir.path()}) {
        try {
            ARPALanguageModel::load(path);
            FAIL() << path;
        } catch (const ARPAError& error) {
            EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + path.string());
        }
    }
}

} // namespace
} // namespace corvenna
