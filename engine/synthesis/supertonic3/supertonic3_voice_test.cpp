#include "engine/synthesis/supertonic3/supertonic3_voice.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace V = Supertonic3Voices;

TEST(Supertonic3Voice, NamesAndFiles) {
    std::string all;
    for (const Supertonic3Voice voice : V::allCases)
        all += std::string(V::rawValue(voice)) + " ";
    EXPECT_EQ(all, "F1 F2 F3 F4 F5 M1 M2 M3 M4 M5 ");
    EXPECT_EQ(V::defaultVoice, Supertonic3Voice::m1);
    EXPECT_EQ(V::fileName(V::defaultVoice), "voice_styles/M1.json");
}

TEST(Supertonic3Voice, DecodesRawValuesAndNames) {
    EXPECT_EQ(V::fromRawValue("F3"), Supertonic3Voice::f3);
    EXPECT_EQ(V::fromRawValue("f3"), std::nullopt);
    EXPECT_EQ(V::fromName("f3"), Supertonic3Voice::f3);
    EXPECT_EQ(V::fromName("m1"), Supertonic3Voice::m1);
    EXPECT_EQ(V::fromName("F6"), std::nullopt);
    EXPECT_EQ(V::fromName("M1 "), std::nullopt);
}

} // namespace
} // namespace corvenna
