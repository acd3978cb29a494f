#include "engine/synthesis/frontend/cjk/mandarin_bert_tokenizer.h"
#include "platform/error.h"
#include "platform/unicode.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Ids = std::vector<std::int32_t>;
using testing_support::TempDir;

const std::unordered_map<std::string, std::int32_t> smallVocab{{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2},
                                                               {"[SEP]", 3}, {"中", 4},    {"国", 5}};

TEST(MandarinBertTokenizer, EncodesOneTokenPerCharacter) {
    const MandarinBertTokenizer tokenizer(smallVocab);
    const auto encoded = tokenizer.encode(platform::unicode::characters("中a国"), 8);
    EXPECT_EQ(encoded.inputIds, (Ids{2, 4, 1, 5, 3, 0, 0, 0}));
    EXPECT_EQ(encoded.attentionMask, (Ids{1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(encoded.tokenTypeIds, Ids(8, 0));
    EXPECT_EQ(encoded.tokenPositionForChar, (std::vector<std::int64_t>{1, 2, 3}));

    const auto dropped = tokenizer.encode(platform::unicode::characters("中国"), 2);
    EXPECT_EQ(dropped.inputIds, (Ids{2, 3}));
    EXPECT_TRUE(dropped.tokenPositionForChar.empty());

    const auto cut = tokenizer.encode(platform::unicode::characters("中国中国"), 4);
    EXPECT_EQ(cut.inputIds, (Ids{2, 4, 5, 3}));
    EXPECT_EQ(cut.tokenPositionForChar, (std::vector<std::int64_t>{1, 2}));
}

TEST(MandarinBertTokenizer, NeedsTheFourSpecialTokens) {
    for (const char* missing : {"[CLS]", "[SEP]", "[PAD]", "[UNK]"}) {
        auto vocab = smallVocab;
        vocab.erase(missing);
        try {
            MandarinBertTokenizer tokenizer(vocab);
            ADD_FAILURE() << missing;
        } catch (const MandarinBertTokenizer::LoadError& error) {
            EXPECT_EQ(error.what(),
                      std::string("BERT vocab is missing required special token '") + missing + "'");
        }
    }
    EXPECT_STREQ(MandarinBertTokenizer::LoadError::emptyVocab("/data/vocab.txt").what(),
                 "BERT vocab at /data/vocab.txt is empty");
}

TEST(MandarinBertTokenizer, ReadsVocabularyFiles) {
    TempDir dir;
    testing_support::writeFile(dir / "lf.txt", "[PAD]\n[UNK]\n\n[CLS]\n[SEP]\n中\n中\n");
    testing_support::writeFile(dir / "crlf.txt", "[PAD]\r\n[UNK]\r\n\r\n[CLS]\r\n[SEP]\r\n中\r\n中\r\n");
    for (const char* file : {"lf.txt", "crlf.txt"}) {
        const auto tokenizer = MandarinBertTokenizer::load(dir / file);
        EXPECT_EQ(tokenizer.padId(), 0) << file;
        EXPECT_EQ(tokenizer.unkId(), 1) << file;
        EXPECT_EQ(*tokenizer.vocab().find(""), 2) << file; // the empty line keeps its number
        EXPECT_EQ(tokenizer.clsId(), 3) << file;
        EXPECT_EQ(tokenizer.sepId(), 4) << file;
        EXPECT_EQ(*tokenizer.vocab().find("中"), 6) << file; // a repeated token takes its last line
        EXPECT_EQ(tokenizer.vocab().size(), 6u) << file;
    }
    testing_support::writeFile(dir / "empty.txt", "");
    try {
        MandarinBertTokenizer::load(dir / "empty.txt");
        ADD_FAILURE() << "an empty vocabulary loaded";
    } catch (const MandarinBertTokenizer::LoadError& error) {
        EXPECT_STREQ(error.what(), "BERT vocab is missing required special token '[CLS]'");
    }
    EXPECT_THROW(MandarinBertTokenizer::load(dir / "missing.txt"), platform::SystemError);
}

} // namespace
} // namespace corvenna
