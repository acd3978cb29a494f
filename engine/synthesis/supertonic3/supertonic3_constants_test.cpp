#include "engine/synthesis/supertonic3/supertonic3_constants.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(Supertonic3Constants, LanguagesAndSizes) {
    EXPECT_EQ(Supertonic3Constants::availableLanguages.size(), 32u);
    EXPECT_TRUE(Supertonic3Constants::isAvailableLanguage("na"));
    EXPECT_FALSE(Supertonic3Constants::isAvailableLanguage("zh"));
    EXPECT_FALSE(Supertonic3Constants::isAvailableLanguage("EN"));
    EXPECT_TRUE(Supertonic3Constants::isCjkLanguage("ja"));
    EXPECT_FALSE(Supertonic3Constants::isCjkLanguage("JA"));
    EXPECT_EQ(Supertonic3Constants::baseChunkSize * Supertonic3Constants::chunkCompressFactor, 3072);
    EXPECT_EQ(Supertonic3Constants::latentDim * Supertonic3Constants::chunkCompressFactor, 144);
}

} // namespace
} // namespace corvenna
