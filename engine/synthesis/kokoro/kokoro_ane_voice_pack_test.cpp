#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_voice_pack.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvenna {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

std::vector<float> rowNumbered() {
    std::vector<float> values(KokoroAneVoicePack::floatCount);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i / 256) + static_cast<float>(i % 256) / 1024.0F;
    return values;
}

std::string invalidMessage(const std::function<void()>& body) {
    try {
        body();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::invalidVoicePack);
        return error.what();
    }
    return "no error";
}

TEST(KokoroAneVoicePack, RequiresExactlyOneTableOfFloats) {
    EXPECT_EQ(invalidMessage([] { KokoroAneVoicePack(std::vector<float>(130559)); }),
              "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 130559");
}

TEST(KokoroAneVoicePack, BinaryFormRoundTripsAndSizesAreChecked) {
    TempDir dir;
    const KokoroAneVoicePack pack(rowNumbered());
    const auto bytes = pack.binaryData();
    ASSERT_EQ(bytes.size(), 522240U);
    writeFile(dir / "af_heart.bin", bytes);
    EXPECT_EQ(KokoroAneVoicePack::load(dir / "af_heart.bin"), pack);

    writeFile(dir / "long.bin", bytes + "x");
    EXPECT_EQ(invalidMessage([&] { KokoroAneVoicePack::load(dir / "long.bin"); }),
              "KokoroAne voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4");
    writeFile(dir / "short.bin", bytes.substr(4));
    EXPECT_EQ(invalidMessage([&] { KokoroAneVoicePack::load(dir / "short.bin"); }),
              "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 130559");
    try {
        KokoroAneVoicePack::load(dir / "none.bin");
        ADD_FAILURE();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::voicePackMissing);
    }
}

TEST(KokoroAneVoicePack, JsonRowsBecomeTheTable) {
    nlohmann::json document = nlohmann::json::object();
    const auto values = rowNumbered();
    for (int k = 1; k <= 510; ++k)
        document[std::to_string(k)] =
            std::vector<float>(values.begin() + (k - 1) * 256, values.begin() + k * 256);
    document["0"] = "ignored";
    document["511"] = nlohmann::json::array();
    EXPECT_EQ(KokoroAneVoicePack::loadJSON(document.dump()), KokoroAneVoicePack(values));

    auto missing = document;
    missing.erase("300");
    EXPECT_EQ(invalidMessage([&] { KokoroAneVoicePack::loadJSON(missing.dump()); }),
              "KokoroAne voice pack is invalid: JSON voice pack row 300 missing or not 256 numbers");
    auto shortRow = document;
    shortRow["7"].erase(0);
    EXPECT_EQ(invalidMessage([&] { KokoroAneVoicePack::loadJSON(shortRow.dump()); }),
              "KokoroAne voice pack is invalid: JSON voice pack row 7 missing or not 256 numbers");
    EXPECT_EQ(invalidMessage([] { KokoroAneVoicePack::loadJSON("[1]"); }),
              "KokoroAne voice pack is invalid: JSON voice pack is not an object");
    EXPECT_THROW(KokoroAneVoicePack::loadJSON("{"), std::exception);
}

TEST(KokoroAneVoicePack, SliceTakesTheRowForThePhonemeCount) {
    const KokoroAneVoicePack pack(rowNumbered());
    const std::pair<std::int64_t, float> cases[] = {{0, 0}, {1, 0}, {5, 4}, {510, 509}, {600, 509}, {-3, 0}};
    for (const auto& [count, row] : cases) {
        const auto [styleS, styleTimbre] = pack.slice(count);
        ASSERT_EQ(styleS.size(), 128U);
        ASSERT_EQ(styleTimbre.size(), 128U);
        EXPECT_EQ(styleTimbre[0], row) << count;
        EXPECT_EQ(styleS[0], row + 128.0F / 1024.0F) << count;
    }
}

} // namespace
} // namespace corvenna
