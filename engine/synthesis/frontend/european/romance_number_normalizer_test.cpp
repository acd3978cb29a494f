#include "engine/synthesis/frontend/european/romance_number_normalizer.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

using RomanceNumberNormalizer::Language;

struct Case {
    std::string text;
    std::string words;
};

void check(Language language, const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(RomanceNumberNormalizer::normalize(c.text, language), c.words) << c.text;
}

TEST(RomanceNumberNormalizer, SpellsFrenchNumbers) {
    check(Language::french,
          {
              {"0", "zéro"},
              {"17", "dix-sept"},
              {"21", "vingt et un"},
              {"71", "soixante et onze"},
              {"72", "soixante-douze"},
              {"70", "soixante-dix"},
              {"80", "quatre-vingts"},
              {"81", "quatre-vingt-un"},
              {"91", "quatre-vingt-onze"},
              {"99", "quatre-vingt-dix-neuf"},
              {"100", "cent"},
              {"101", "cent un"},
              {"200", "deux cents"},
              {"250", "deux cent cinquante"},
              {"1000", "mille"},
              {"1001", "mille et un"},
              {"2001", "deux mille un"},
              {"21000", "vingt et un mille"},
              {"80000", "quatre-vingts mille"},
              {"200000", "deux cents mille"},
              {"1 000 000", "un million"},
              {"2 500 000 000", "deux milliards cinq cents millions"},
              {"999999999999", "neuf cent quatre-vingt-dix-neuf milliards neuf cent "
                               "quatre-vingt-dix-neuf millions neuf cent quatre-vingt-dix-neuf "
                               "mille neuf cent quatre-vingt-dix-neuf"},
          });
}

TEST(RomanceNumberNormalizer, SpellsSpanishNumbers) {
    check(Language::spanish, {
                                 {"0", "cero"},
                                 {"1", "un"},
                                 {"16", "dieciséis"},
                                 {"21", "veintiún"},
                                 {"31", "treinta y un"},
                                 {"40", "cuarenta"},
                                 {"100", "cien"},
                                 {"101", "ciento un"},
                                 {"500", "quinientos"},
                                 {"1000", "mil"},
                                 {"1001", "mil un"},
                                 {"100000", "cien mil"},
                                 {"21000", "veintiún mil"},
                                 {"1.000.000", "un millón"},
                                 {"2000000", "dos millones"},
                                 {"1000000000", "mil millones"},
                             });
}

TEST(RomanceNumberNormalizer, ReadsSeparatorsFractionsAndPercentages) {
    check(Language::french, {
                                {"1 234", "mille deux cent trente-quatre"},
                                {"1\u00A0234", "mille deux cent trente-quatre"},
                                {"1\u202F234", "mille deux cent trente-quatre"},
                                {"1.234", "mille deux cent trente-quatre"},
                                {"12.5", "douze virgule cinq"},
                                {"3,140", "trois virgule cent quarante"},
                                {"3.140", "trois mille cent quarante"},
                                {"3,05", "trois virgule zéro cinq"},
                                {"0,5", "zéro virgule cinq"},
                                {"50 %", "cinquante pour cent"},
                                {"50\u00A0%", "cinquante pour cent"},
                                {"50%", "cinquante pour cent"},
                                {"1 234,5 %", "mille deux cent trente-quatre virgule cinq pour cent"},
                            });
    check(Language::spanish, {
                                 {"1.234", "mil doscientos treinta y cuatro"},
                                 {"1 234", "un doscientos treinta y cuatro"},
                                 {"12.5", "doce coma cinco"},
                                 {"3,140", "tres coma ciento cuarenta"},
                                 {"3.140", "tres mil ciento cuarenta"},
                                 {"2,00", "dos coma cero cero"},
                                 {"50%", "cincuenta por ciento"},
                                 {"50 %", "cincuenta %"},
                             });
}

TEST(RomanceNumberNormalizer, KeepsWhatItDoesNotRead) {
    check(Language::french, {
                                {"-5", "-cinq"},
                                {"1234567890123", "1 2 3 4 5 6 7 8 9 0 1 2 3"},
                                {"3e", "troise"},
                                {"Il a 3 chats et 2 chiens.", "Il a trois chats et deux chiens."},
                                {"no digits here", "no digits here"},
                                {"\xD9\xA3", "\xD9\xA3"},
                                {"7,\xD9\xA3", "sept virgule "},
                                {"99999999999999999999", "9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9"},
                                {"1,99999999999999999999", "un virgule "},
                                {"1,0099999999999999999999", "un virgule zéro zéro"},
                                {"\xFF"
                                 "5",
                                 "\xEF\xBF\xBD"
                                 "cinq"},
                            });
}

TEST(RomanceNumberNormalizer, ThreadsGiveTheSerialResults) {
    const std::string text = "1 234,5 % et 2 500 000 000 et 71";
    const std::string serial = RomanceNumberNormalizer::normalize(text, Language::french);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 100; ++round)
                EXPECT_EQ(RomanceNumberNormalizer::normalize(text, Language::french), serial);
        });
    }
    for (auto& thread : threads)
        thread.join();
}

} // namespace
} // namespace corvenna
