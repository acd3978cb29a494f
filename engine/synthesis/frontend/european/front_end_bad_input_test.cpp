// Every text front end over input that no Part plans for: each gives a result or its own error, nothing else.
#include "engine/synthesis/frontend/european/english_text_normalizer.h"
#include "engine/synthesis/frontend/european/french_g2p.h"
#include "engine/synthesis/frontend/european/kokoro_ane_english_phonemizer.h"
#include "engine/synthesis/frontend/european/phoneme_chunker.h"
#include "engine/synthesis/frontend/european/romance_number_normalizer.h"
#include "engine/synthesis/frontend/european/say_as_interpreter.h"
#include "engine/synthesis/frontend/european/spanish_g2p.h"
#include "engine/synthesis/frontend/european/ssml_processor.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "platform/unicode.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;

std::vector<std::pair<std::string, std::string>> badInputs() {
    std::vector<std::pair<std::string, std::string>> inputs{
        {"empty", ""},
        {"blank", " \t\n\u00A0\u3000 "},
        {"punctuation only", "!?.,;:…—()«»\"“”'’-_"},
        {"emoji", "\U0001F600\U0001F44D\U0001F3FD \U0001F1EB\U0001F1F7 "
                  "\U0001F468\u200D\U0001F469\u200D\U0001F467 #\uFE0F\u20E3"},
        {"unknown scripts", "\u0BA4\u0BAE\u0BBF\u0BB4\u0BCD \u13A0\u13A1 \u0378\U000E0001 \uFFFF"},
        {"lone combining marks", "\u0301\u0308 a\u0301\u0301\u0301 \u20DD"},
        {"invalid UTF-8", "ab\xFF\xC3 \xED\xA0\x80 \xF4\x90\x80\x80 \xC0\xAF"},
        {"controls", std::string("a\0b\x01\x7F\r\n", 7)},
        {"markup-like",
         "<phoneme ph='a'><sub alias='b'>c</sub></phoneme> <say-as interpret-as='date'>99/99/99</say-as>"},
        {"numbers", "1,234.5 0.0.0 99999999999999999999 -0 +7 ½ ٣ ² 1e10 3:61pm 12:00am (iv) II. x."},
    };
    std::string longText;
    std::mt19937 random(29);
    const std::vector<std::string> pieces{"word",   " ",          "'s",     "-",      "7", ".",
                                          "\u00E9", "\U0001F600", "\u0301", "<",      ">", "\xFF",
                                          "A",      "US",         "ĳ",      "\u05D0", "\t"};
    while (longText.size() < 100'000)
        longText += pieces[random() % pieces.size()];
    inputs.emplace_back("100,000 characters", longText);
    for (int seed = 0; seed < 20; ++seed) {
        std::mt19937 bytes(static_cast<unsigned>(seed));
        std::string text;
        for (int i = 0; i < 200; ++i)
            text.push_back(static_cast<char>(bytes() % 256));
        inputs.emplace_back("random bytes " + std::to_string(seed), text);
    }
    return inputs;
}

TEST(FrontEndBadInput, EveryFrontEndGivesAResultOrItsOwnError) {
    const KokoroAneEnglishPhonemizer english({{"word", {"w", "ˈɜ", "ɹ", "d"}}},
                                             {{"A", {"A"}}, {"U", {"u"}}, {"S", {"s"}}}, {}, {".", ",", "!"});
    const KokoroAneEnglishPhonemizer::Fallback none = [](const std::string&) {
        return std::optional<std::vector<std::string>>();
    };
    KokoroAneLexicon frenchLexicon;
    frenchLexicon.lower.insert("word", "wɔʁd");
    FrenchG2P french(frenchLexicon, [](const std::string&) { return std::optional<std::string>(); });
    for (const auto& [name, text] : badInputs()) {
        SCOPED_TRACE(name);
        const std::string normalized = EnglishTextNormalizer::normalize(text);
        EXPECT_TRUE(unicode::isValidUtf8(normalized));
        try {
            EXPECT_TRUE(unicode::isValidUtf8(english.phonemize(normalized, none)));
        } catch (const KokoroAneError& error) {
            EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
        }
        for (const char* type : {"characters", "cardinal", "ordinal", "year", "digits", "date", "time",
                                 "telephone", "fraction", "other"})
            EXPECT_TRUE(
                unicode::isValidUtf8(SayAsInterpreter::interpret(text, type, std::string_view("dmy"))));
        const auto ssml = SSMLProcessor::process(text);
        EXPECT_TRUE(unicode::isValidUtf8(ssml.text));
        for (bool scalars : {true, false}) {
            for (const auto& piece :
                 PhonemeChunker::chunk(text, 7, PhonemeChunker::defaultBoundaryPunctuation(), scalars))
                EXPECT_FALSE(piece.empty());
        }
        const std::string frenchText =
            RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::french);
        EXPECT_TRUE(unicode::isValidUtf8(french.phonemize(frenchText)));
        const std::string spanishText =
            RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::spanish);
        EXPECT_TRUE(unicode::isValidUtf8(SpanishG2P::phonemize(spanishText, KokoroAneLexicon::empty())));
        EXPECT_TRUE(unicode::isValidUtf8(SpanishG2P::phonemizeWord(text, SpanishG2P::Stress::primary)));
    }
}

} // namespace
} // namespace corvenna
