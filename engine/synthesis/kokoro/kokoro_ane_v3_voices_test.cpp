#include "engine/foundation/little_endian.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_assets.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_voices.h"
#include "testing/failure_message.h"
#include "testing/kokoro_v3_repository.h"

#include <bit>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna::KokoroAneV3Assets {
namespace {

namespace fs = std::filesystem;
namespace kokoro = testing_support::kokoro;
using testing_support::failureMessage;
using testing_support::readFile;
using testing_support::writeFile;

std::string notOf(const std::string& voice, const std::string& variant) {
    return "KokoroAne voice pack is invalid: Voice '" + voice + "' does not belong to " + variant;
}

TEST(KokoroAneV3Voices, OnlyEnglishMandarinAndJapaneseAreServed) {
    for (const auto variant : allKokoroAneVariants) {
        const bool supported = variant != KokoroAneVariant::spanish && variant != KokoroAneVariant::french;
        EXPECT_EQ(failureMessage([&] { validateVariant(variant); }),
                  supported
                      ? ""
                      : "KokoroAne input processing failed: ANE-v3 currently supports English, Japanese "
                        "and Mandarin");
        if (!supported) {
            EXPECT_EQ(failureMessage([&] { validateVoice("ef_dora", variant); }),
                      "KokoroAne voice pack is invalid: Unsupported ANE-v3 language");
            EXPECT_EQ(failureMessage([&] { ensureVoice("ef_dora", variant, "/nonexistent"); }),
                      "KokoroAne voice pack is invalid: Unsupported ANE-v3 language");
        }
    }
}

TEST(KokoroAneV3Voices, NamesBelongToALanguageByPrefixAndPlainCharacters) {
    struct Case {
        std::string voice;
        KokoroAneVariant variant;
        bool belongs;
    };
    const Case cases[] = {
        {"af_heart", KokoroAneVariant::english, true},    {"am_adam", KokoroAneVariant::english, true},
        {"bf_emma", KokoroAneVariant::english, true},     {"bm_george2", KokoroAneVariant::english, true},
        {"af_", KokoroAneVariant::english, true},         {"zf_001", KokoroAneVariant::mandarin, true},
        {"zm_yunjian", KokoroAneVariant::mandarin, true}, {"jf_alpha", KokoroAneVariant::japanese, true},
        {"jm_kumo", KokoroAneVariant::japanese, true},    {"Af_heart", KokoroAneVariant::english, false},
        {"af_Heart", KokoroAneVariant::english, false},   {"af-heart", KokoroAneVariant::english, false},
        {"af_heart-2", KokoroAneVariant::english, false}, {"zf_001", KokoroAneVariant::english, false},
        {"", KokoroAneVariant::english, false},           {"af_hé", KokoroAneVariant::english, false},
        {"af_../x", KokoroAneVariant::english, false},    {"jf_alpha", KokoroAneVariant::mandarin, false},
        {"af_heart", KokoroAneVariant::japanese, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureMessage([&] { validateVoice(c.voice, c.variant); }),
                  c.belongs ? "" : notOf(c.voice, std::string(platform::toString(c.variant))))
            << c.voice;
    }
}

std::string withValue(std::size_t index, float value) {
    auto bytes = kokoro::voicePack().binaryData();
    std::string word;
    little_endian::append32(word, std::bit_cast<std::uint32_t>(value));
    bytes.replace(4 * index, 4, word);
    return bytes;
}

TEST(KokoroAneV3Voices, VoiceDataIsExactlyTheTableOfFiniteFloats) {
    const auto valid = kokoro::voicePack().binaryData();
    EXPECT_TRUE(validVoiceData(valid));
    EXPECT_FALSE(validVoiceData(valid.substr(0, valid.size() - 4)));
    EXPECT_FALSE(validVoiceData(valid + std::string(4, '\0')));
    EXPECT_FALSE(validVoiceData(""));
    EXPECT_FALSE(validVoiceData(withValue(130559, std::numeric_limits<float>::quiet_NaN())));
    EXPECT_FALSE(validVoiceData(withValue(0, -std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(validVoiceData(withValue(7, std::numeric_limits<float>::max())));
    EXPECT_TRUE(validVoiceData(withValue(7, std::numeric_limits<float>::denorm_min())));
}

// The JSON form of the test voice, with `edit` applied.
std::string englishJson(const std::function<void(platform::Json&)>& edit = nullptr) {
    const auto values = kokoro::voicePack().storage();
    platform::Json json = platform::Json::object();
    for (std::size_t row = 0; row < 510; ++row)
        json[std::to_string(row + 1)] =
            std::vector<float>(values.begin() + row * 256, values.begin() + (row + 1) * 256);
    if (edit)
        edit(json);
    return json.dump();
}

TEST(KokoroAneV3Voices, EnglishJsonRowsBecomeTheVoiceFile) {
    EXPECT_EQ(decodeEnglishVoice(englishJson([](platform::Json& j) {
                  j["0"] = {1};
                  j["511"] = "x";
              })),
              kokoro::voicePack().binaryData());
    struct Case {
        std::string name;
        std::function<void(platform::Json&)> edit;
        std::string message;
    };
    const std::string row = "KokoroAne voice pack is invalid: Invalid English voice row ";
    const Case cases[] = {
        {"missing row", [](platform::Json& j) { j.erase("377"); }, row + "377"},
        {"short row", [](platform::Json& j) { j["12"].erase(0); }, row + "12"},
        {"long row", [](platform::Json& j) { j["510"].push_back(0.5); }, row + "510"},
        {"too large for a float", [](platform::Json& j) { j["3"][4] = 1e39; }, row + "3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureMessage([&] { decodeEnglishVoice(englishJson(c.edit)); }), c.message) << c.name;
    EXPECT_THROW(decodeEnglishVoice("[1,2]"), platform::JsonDecodeError);
    EXPECT_THROW(decodeEnglishVoice(englishJson([](platform::Json& j) { j["1"] = nullptr; })),
                 platform::JsonDecodeError);
    EXPECT_THROW(decodeEnglishVoice("{\"1\":"), platform::JsonDecodeError);
    EXPECT_THROW(decodeEnglishVoice(englishJson([](platform::Json& j) { j["2"][0] = "a"; })),
                 platform::JsonDecodeError);
}

class KokoroAneV3VoicesTest : public ::testing::Test, protected testing_support::ModelHubTestEnvironment {
protected:
    KokoroAneV3VoicesTest() {
        publication = kokoro::publishV3(hub, KokoroAneVariant::english);
        hub.addFile(std::string(repositoryId()), "voices/af_bella.json", {englishJson()},
                    publication.pins.baseRevision);
        startHub();
        fs::create_directories(root);
    }

    std::vector<std::string> requests() {
        std::vector<std::string> paths;
        for (const auto& seen : hub.seen())
            paths.push_back(seen.path.substr(seen.path.find("/resolve/") + 9 + 41));
        hub.clearSeen();
        return paths;
    }

    fs::path voice(const std::string& name, KokoroAneVariant variant = KokoroAneVariant::english) {
        return ensureVoice(name, variant, root, {}, publication.pins);
    }

    kokoro::V3Publication publication;
    fs::path root = temp / "assets";
};

TEST_F(KokoroAneV3VoicesTest, VoicesAreFetchedFromTheirLanguagesFolders) {
    struct Case {
        std::string voice;
        KokoroAneVariant variant;
        std::string remote;
    };
    const Case cases[] = {
        {"af_heart", KokoroAneVariant::english, "en/af_heart.bin"},
        {"af_bella", KokoroAneVariant::english, "voices/af_bella.json"},
        {"zf_001", KokoroAneVariant::mandarin, "zh/voices/zf_001.bin"},
        {"jf_alpha", KokoroAneVariant::japanese, "ja/voices/jf_alpha.bin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(voice(c.voice, c.variant), root / "voices" / (c.voice + ".bin"));
        EXPECT_EQ(requests(), std::vector<std::string>{c.remote}) << c.voice;
        EXPECT_EQ(readFile(root / "voices" / (c.voice + ".bin")), kokoro::voicePack().binaryData());
        EXPECT_EQ(voice(c.voice, c.variant), root / "voices" / (c.voice + ".bin"));
        EXPECT_TRUE(requests().empty()) << c.voice;
    }
}

TEST_F(KokoroAneV3VoicesTest, AValidFileInTheAssetFolderIsUsedAsItIs) {
    writeFile(root / "af_heart.bin", kokoro::voicePack().binaryData());
    EXPECT_EQ(voice("af_heart"), root / "af_heart.bin");
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(fs::exists(root / "voices"));
}

TEST_F(KokoroAneV3VoicesTest, InvalidLocalFilesAreIgnoredAndKept) {
    const auto valid = kokoro::voicePack().binaryData();
    const auto shorter = valid.substr(0, valid.size() - 4);
    const auto withNaN = withValue(1000, std::numeric_limits<float>::quiet_NaN());
    writeFile(root / "af_heart.bin", shorter);
    fs::create_directories(root / "voices");
    writeFile(root / "voices" / "af_heart.bin", withNaN);
    EXPECT_EQ(voice("af_heart"), root / "voices" / "af_heart.bin");
    EXPECT_EQ(requests(), std::vector<std::string>{"en/af_heart.bin"});
    EXPECT_EQ(readFile(root / "af_heart.bin"), shorter);
    EXPECT_EQ(readFile(root / "voices" / "af_heart.bin"), valid);
}

TEST_F(KokoroAneV3VoicesTest, BadDownloadsAndNamesWriteNothing) {
    hub.script("en/af_heart.bin", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(withValue(3, std::numeric_limits<float>::infinity()),
                             "application/octet-stream");
    });
    EXPECT_EQ(failureMessage([&] { voice("af_heart"); }),
              "KokoroAne voice pack is invalid: Invalid downloaded voice size");
    hub.script("voices/af_bella.json", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(englishJson([](platform::Json& j) { j.erase("377"); }), "application/json");
    });
    EXPECT_EQ(failureMessage([&] { voice("af_bella"); }),
              "KokoroAne voice pack is invalid: Invalid English voice row 377");
    for (const auto* name : {"Af_bella", "af-bella", "zf_001", ""})
        EXPECT_EQ(failureMessage([&] { voice(name); }), notOf(name, "english"));
    EXPECT_EQ(requests().size(), 2U);
    EXPECT_FALSE(fs::exists(root / "voices"));
}

} // namespace
} // namespace corvenna::KokoroAneV3Assets
