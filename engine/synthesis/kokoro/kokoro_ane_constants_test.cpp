#include "engine/synthesis/kokoro/kokoro_ane_constants.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace corvenna {
namespace {

std::map<std::string, int> prefixCounts(std::span<const std::string_view> voices) {
    std::map<std::string, int> counts;
    for (auto voice : voices)
        ++counts[std::string(voice.substr(0, 3))];
    return counts;
}

TEST(KokoroAneConstants, FixedNumbers) {
    EXPECT_EQ(KokoroAneConstants::sampleRate, 24000);
    EXPECT_EQ(KokoroAneConstants::bosTokenId, 0);
    EXPECT_EQ(KokoroAneConstants::eosTokenId, 0);
    EXPECT_EQ(KokoroAneConstants::maxPhonemeLength + 2, KokoroAneConstants::maxInputTokens);
    EXPECT_EQ(KokoroAneConstants::voicePackRows * KokoroAneConstants::voicePackCols, 130560);
    EXPECT_EQ(KokoroAneConstants::maxAcousticFrames, 2000);
    EXPECT_EQ(KokoroAneConstants::defaultSpeed, 1.0F);
}

TEST(KokoroAneConstants, CataloguesHoldTheirCountsInOrderWithTheDefaultVoice) {
    struct Case {
        KokoroAneVariant variant;
        std::size_t count;
        std::map<std::string, int> prefixes;
    };
    const Case cases[] = {
        {KokoroAneVariant::english,
         54,
         {{"af_", 11},
          {"am_", 9},
          {"bf_", 4},
          {"bm_", 4},
          {"ef_", 1},
          {"em_", 2},
          {"ff_", 1},
          {"hf_", 2},
          {"hm_", 2},
          {"if_", 1},
          {"im_", 1},
          {"jf_", 4},
          {"jm_", 1},
          {"pf_", 1},
          {"pm_", 2},
          {"zf_", 4},
          {"zm_", 4}}},
        {KokoroAneVariant::mandarin, 103, {{"af_", 2}, {"bf_", 1}, {"zf_", 55}, {"zm_", 45}}},
        {KokoroAneVariant::japanese, 5, {{"jf_", 4}, {"jm_", 1}}},
        {KokoroAneVariant::spanish, 3, {{"ef_", 1}, {"em_", 2}}},
        {KokoroAneVariant::french, 1, {{"ff_", 1}}},
    };
    for (const auto& c : cases) {
        const auto voices = knownVoices(c.variant);
        SCOPED_TRACE(platform::toString(c.variant));
        EXPECT_EQ(voices.size(), c.count);
        EXPECT_EQ(prefixCounts(voices), c.prefixes);
        EXPECT_TRUE(std::is_sorted(voices.begin(), voices.end()));
        EXPECT_EQ(std::adjacent_find(voices.begin(), voices.end()), voices.end());
        EXPECT_NE(std::find(voices.begin(), voices.end(), defaultVoice(c.variant)), voices.end());
    }
    for (auto voice : KokoroAneConstants::mandarinVoices()) {
        if (voice.starts_with("z")) {
            const int number = std::stoi(std::string(voice.substr(3)));
            EXPECT_EQ(voice.size(), 6U);
            EXPECT_GE(number, 1);
            EXPECT_LE(number, 100);
        }
    }
}

TEST(KokoroAneConstants, FrontEndAssetFoldersFollowTheRepositories) {
    EXPECT_EQ(KokoroAneConstants::g2pRemoteRepo(), "Harrowmere/kokoro-speech-coreml");
    EXPECT_EQ(KokoroAneConstants::g2pRemoteSubdir(), "zh/assets");
    EXPECT_EQ(KokoroAneConstants::g2pwRemoteSubdir(), "zh/g2pw");
    EXPECT_EQ(KokoroAneConstants::japaneseG2PRemoteSubdir(), "ja/assets");
    const std::array<std::string_view, 5> japanese{"sys.dic", "unk.dic", "char.bin", "matrix.bin",
                                                   "ja_words.txt"};
    EXPECT_EQ(KokoroAneConstants::japaneseG2PFiles, japanese);
}

TEST(KokoroAneVersion, RawValuesMatchExactly) {
    EXPECT_EQ(allKokoroAneVersions[0], KokoroAneVersion::legacy);
    EXPECT_EQ(allKokoroAneVersions[1], KokoroAneVersion::v3);
    EXPECT_EQ(platform::fromString<KokoroAneVersion>("legacy"), KokoroAneVersion::legacy);
    EXPECT_EQ(platform::fromString<KokoroAneVersion>("v3"), KokoroAneVersion::v3);
    EXPECT_FALSE(platform::fromString<KokoroAneVersion>("V3").has_value());
    EXPECT_FALSE(platform::fromString<KokoroAneVersion>("v2").has_value());
}

} // namespace
} // namespace corvenna
