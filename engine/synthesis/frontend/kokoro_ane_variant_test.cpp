#include "engine/synthesis/frontend/kokoro_ane_variant.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(KokoroAneVariant, RawValuesRepositoriesAndVoices) {
    struct Case {
        KokoroAneVariant variant;
        std::string_view raw;
        Repo repo;
        std::string_view voice;
        bool voicesSubdir;
    };
    const Case cases[] = {
        {KokoroAneVariant::english, "english", Repo::kokoroAne, "af_heart", false},
        {KokoroAneVariant::mandarin, "mandarin", Repo::kokoroAneZh, "zf_001", true},
        {KokoroAneVariant::japanese, "japanese", Repo::kokoroAneJa, "jf_alpha", true},
        {KokoroAneVariant::spanish, "spanish", Repo::kokoroAne, "ef_dora", false},
        {KokoroAneVariant::french, "french", Repo::kokoroAne, "ff_siwis", false},
    };
    ASSERT_EQ(std::size(cases), allKokoroAneVariants.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(allKokoroAneVariants[i], c.variant) << "the order of all cases";
        EXPECT_EQ(platform::toString(c.variant), c.raw);
        EXPECT_EQ(platform::fromString<KokoroAneVariant>(c.raw), c.variant);
        EXPECT_EQ(repo(c.variant), c.repo);
        EXPECT_EQ(defaultVoice(c.variant), c.voice);
        EXPECT_EQ(useVoicesSubdir(c.variant), c.voicesSubdir);
    }
}

TEST(KokoroAneVariant, RawValuesMatchExactly) {
    EXPECT_FALSE(platform::fromString<KokoroAneVariant>("English").has_value());
    EXPECT_FALSE(platform::fromString<KokoroAneVariant>("fr").has_value());
    EXPECT_FALSE(platform::fromString<KokoroAneVariant>("").has_value());
}

} // namespace
} // namespace corvenna
