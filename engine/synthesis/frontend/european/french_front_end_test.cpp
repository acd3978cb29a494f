// The French front end with the multilingual model as its fallback, as the Kokoro engine wires it.
#include "engine/synthesis/frontend/european/french_g2p.h"
#include "engine/synthesis/frontend/european/multilingual_g2p_model.h"
#include "engine/synthesis/frontend/european/romance_number_normalizer.h"
#include "platform/unicode.h"
#include "testing/temp_dir.h"
#include "testing/tiny_g2p_models.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvenna {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace tiny = testing_support::tiny_g2p;

// The fallback the Kokoro engine gives FrenchG2P: the model's characters joined.
std::optional<std::string> joinedCharacters(MultilingualG2PModel& model, const std::string& word) {
    const auto characters = model.phonemize(word, MultilingualG2PLanguage::french);
    if (!characters)
        return std::nullopt;
    std::string joined;
    for (const auto& character : *characters)
        joined += character;
    return joined;
}

// The tiny model reads a word back letter by letter, c as k.
class FrenchFrontEndTest : public ::testing::Test {
protected:
    TempDir temp;
    ScopedEnv noCi{"CI", nullptr};
    tiny::ScriptedG2PFolder files = tiny::ScriptedG2PFolder::multilingual(temp / "kokoro");
    MultilingualG2PModel model{temp / "kokoro"};
    std::string failingWord;

    FrenchG2P g2p() {
        KokoroAneLexicon lexicon;
        lexicon.lower.insert("le", "lə");
        lexicon.lower.insert("de", "də");
        return FrenchG2P(std::move(lexicon), [this](const std::string& word) -> std::optional<std::string> {
            if (word == failingWord)
                throw std::runtime_error("download failed");
            return joinedCharacters(model, word);
        });
    }

    // The words the encoder was given, without the prefix.
    std::vector<std::string> wordsSent() {
        std::vector<std::string> words;
        for (const auto& call : files.encoder().calls()) {
            std::string word;
            const auto& ids = *call.inputs.at("input_ids").multiArrayValue();
            for (std::int64_t i = 7; i < ids.count(); ++i)
                word.push_back(static_cast<char>(ids.value(i) - 3));
            words.push_back(word);
        }
        return words;
    }
};

TEST_F(FrenchFrontEndTest, AsksTheModelOncePerDistinctWord) {
    auto french = g2p();
    const std::string text = RomanceNumberNormalizer::normalize("Le chat de 3 chats, le chat.",
                                                                RomanceNumberNormalizer::Language::french);
    EXPECT_EQ(text, "Le chat de trois chats, le chat.");
    EXPECT_EQ(french.phonemize(text), "lə khˈat də troˈis khˈats, lə khˈat.");
    EXPECT_EQ(wordsSent(), (std::vector<std::string>{"chat", "trois", "chats"}));
}

TEST_F(FrenchFrontEndTest, SendsTheLettersOfAnApostropheWordAsParts) {
    auto french = g2p();
    EXPECT_EQ(french.phonemize("aujourd'hui"), "aujourdhuˈi") << "the parts' answers joined, then stressed";
    EXPECT_EQ(wordsSent(), (std::vector<std::string>{"aujourd", "hui"}));
}

TEST_F(FrenchFrontEndTest, AFailureOnTheSecondMissKeepsTheFirstAnswer) {
    auto french = g2p();
    failingWord = "chien";
    EXPECT_THROW(french.phonemize("chat chien"), std::runtime_error);
    failingWord.clear();
    EXPECT_EQ(french.phonemize("chat chien"), "khˈat khiˈen");
    EXPECT_EQ(wordsSent(), (std::vector<std::string>{"chat", "chien"}));
}

TEST(FrenchFrontEndOnnx, AsksTheRuntimeModelOncePerDistinctWord) {
    TempDir temp;
    ScopedEnv noCi{"CI", nullptr};
    tiny::placeOnnxMultilingual(temp / "kokoro", "plain");
    MultilingualG2PModel model(temp / "kokoro");
    std::vector<std::string> sent;
    KokoroAneLexicon lexicon;
    lexicon.lower.insert("le", "lə");
    FrenchG2P french(std::move(lexicon), [&](const std::string& word) -> std::optional<std::string> {
        sent.push_back(word);
        return joinedCharacters(model, word);
    });
    EXPECT_EQ(french.phonemize("Le chat, le chat aujourd'hui."), "lə khˈat, lə khˈat aujourdhuˈi.");
    EXPECT_EQ(sent, (std::vector<std::string>{"chat", "aujourd", "hui"}));
}

} // namespace
} // namespace corvenna
