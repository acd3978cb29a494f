#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_vocab.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

template <class Body> KokoroAneError thrown(Body body) {
    try {
        body();
    } catch (const KokoroAneError& error) {
        return error;
    }
    ADD_FAILURE() << "no KokoroAneError";
    return KokoroAneError::downloadFailed("none");
}

TEST(KokoroAneVocab, LoadsOneCharacterMembersWithWholeIds) {
    TempDir dir;
    writeFile(
        dir / "vocab.json",
        R"({"a": 43, "ə": 83, "ab": 5, "b": "7", "c": 2.5, "d": 4.0, "e": 99999999999, "ˈ": 156, "": 1})");
    const auto vocab = KokoroAneVocab::load(dir / "vocab.json");
    const KokoroAneVocab::Map expected{{"a", 43}, {"ə", 83}, {"d", 4}, {"ˈ", 156}};
    EXPECT_EQ(vocab.map(), expected);
}

TEST(KokoroAneVocab, LoadFailures) {
    TempDir dir;
    writeFile(dir / "array.json", "[1, 2]");
    writeFile(dir / "broken.json", "{\"a\": ");
    auto error = thrown([&] { KokoroAneVocab::load(dir / "array.json"); });
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::vocabParseFailed);
    EXPECT_EQ(std::string(error.what()), "KokoroAne vocab.json at " + (dir / "array.json").string() +
                                             " is malformed: expected top-level JSON object");
    error = thrown([&] { KokoroAneVocab::load(dir / "missing.json"); });
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::vocabMissing);
    EXPECT_EQ(std::string(error.what()),
              "KokoroAne vocab.json not found at " + (dir / "missing.json").string() + ".");
    EXPECT_THROW(KokoroAneVocab::load(dir / "broken.json"), std::exception);
}

TEST(KokoroAneVocab, EncodesKnownScalarsBetweenBoundaryTokens) {
    const KokoroAneVocab vocab({{"a", 1}, {"b", 2}, {"ə", 3}, {"é", 9}}); // "é" precomposed: one scalar
    struct Case {
        std::string phonemes;
        std::vector<std::int32_t> ids;
    };
    const Case cases[] = {
        {"", {0, 0}},
        {"abə", {0, 1, 2, 3, 0}},
        {"a?b", {0, 1, 2, 0}}, // unknown scalars are dropped
        {"e\u0301", {0, 0}},   // a decomposed é is two scalars, neither in the map
        {"\xC3\xA9", {0, 9, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vocab.encode(c.phonemes), c.ids) << c.phonemes;
}

TEST(KokoroAneVocab, CountsScalarsAgainstTheLimit) {
    const KokoroAneVocab vocab({{"a", 1}});
    std::string phonemes(507, 'a');
    phonemes += "xyz"; // 510 scalars, three unknown
    const auto ids = vocab.encode(phonemes);
    EXPECT_EQ(ids.size(), 509U);
    const auto error = thrown([&] { vocab.encode(phonemes + "a"); });
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::phonemeSequenceTooLong);
    EXPECT_EQ(std::string(error.what()), "KokoroAne phoneme sequence has 511 characters (max 510).");
    EXPECT_EQ(KokoroAneVocab::phonemeLength("ˈaə"), 3);
}

} // namespace
} // namespace corvenna
