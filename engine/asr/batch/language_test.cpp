#include "engine/asr/batch/language.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(Language, RawValuesAndScripts) {
    EXPECT_EQ(languageFromRawValue("el"), Language::greek);
    EXPECT_EQ(languageFromRawValue("fr"), Language::french);
    for (const char* text : {"EN", "eng", "", "gr"})
        EXPECT_FALSE(languageFromRawValue(text)) << text;
    EXPECT_EQ(allLanguages.size(), 28u);
    EXPECT_EQ(allLanguages.front(), Language::english);
    EXPECT_EQ(allLanguages.back(), Language::greek);
    std::size_t cyrillic = 0;
    for (const auto language : allLanguages) {
        EXPECT_EQ(languageFromRawValue(rawValue(language)), language);
        cyrillic += script(language) == Script::cyrillic ? 1 : 0;
    }
    EXPECT_EQ(cyrillic, 5u);
    EXPECT_EQ(script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(script(Language::greek), Script::greek);
    EXPECT_EQ(script(Language::maltese), Script::latin);
}

} // namespace
} // namespace corvenna
