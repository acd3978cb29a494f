#include "engine/synthesis/supertonic3/supertonic3_error.h"
#include "engine/synthesis/supertonic3/supertonic3_voice_style.h"
#include "testing/temp_dir.h"
#include "testing/tiny_supertonic3_set.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace tiny = testing_support::supertonic3;
using platform::Json;

class Supertonic3VoiceStyleTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& text, const char* name = "F2.json") {
        testing_support::writeFile(folder_ / name, text);
        return folder_ / name;
    }
    std::string failure(const std::filesystem::path& file) {
        try {
            Supertonic3VoiceStyle::load(file);
        } catch (const Supertonic3Error& error) {
            return error.what();
        }
        return "no error";
    }

    testing_support::TempDir folder_;
};

TEST_F(Supertonic3VoiceStyleTest, LoadsAndFlattensBothComponents) {
    const auto style = Supertonic3VoiceStyle::load(write(tiny::voiceStyleJson(0.25f, 0.5f)));
    EXPECT_EQ(style.name, "F2");
    EXPECT_EQ(style.ttlValues.size(), 12800u);
    EXPECT_EQ(style.ttlValues[0], 0.25f);
    EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
    EXPECT_EQ(style.dpValues.size(), 128u);
    EXPECT_EQ(style.dpValues[0], 0.5f);
    EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
}

TEST_F(Supertonic3VoiceStyleTest, ValuesThatDoNotFillTheirDimsStillLoad) {
    const Json json = {{"style_ttl", tiny::styleComponent(49, 256, 1, {1, 50, 256})},
                       {"style_dp", tiny::styleComponent(8, 16, 1)}};
    EXPECT_EQ(Supertonic3VoiceStyle::load(write(json.dump())).ttlValues.size(), 12544u);
}

TEST_F(Supertonic3VoiceStyleTest, ChecksTheTtlShapeFirst) {
    const Json bothWrong = {{"style_ttl", tiny::styleComponent(50, 256, 1, {50, 256})},
                            {"style_dp", tiny::styleComponent(8, 16, 1, {8, 16})}};
    EXPECT_EQ(failure(write(bothWrong.dump())),
              "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]");
    const Json dpWrong = {{"style_ttl", tiny::styleComponent(50, 256, 1)},
                          {"style_dp", tiny::styleComponent(8, 16, 1, {1, 16, 8})}};
    EXPECT_EQ(failure(write(dpWrong.dump())),
              "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 16, 8]");
}

TEST_F(Supertonic3VoiceStyleTest, UnreadableOrUndecodableFilesFailToLoad) {
    const std::string prefix =
        "Supertonic3 voice style load failed at " + (folder_ / "F2.json").string() + ": ";
    EXPECT_TRUE(failure(folder_ / "F2.json").starts_with(prefix)) << failure(folder_ / "F2.json");
    Json withoutType = Json::parse(tiny::voiceStyleJson(0, 0));
    withoutType["style_dp"].erase("type");
    EXPECT_TRUE(failure(write(withoutType.dump())).starts_with(prefix + "decode: "));
    EXPECT_TRUE(failure(write("{not json")).starts_with(prefix + "decode: "));
    EXPECT_TRUE(failure(write(R"({"style_ttl": {}})")).starts_with(prefix + "decode: "));
}

TEST(Supertonic3VoiceStyleData, RoundTrips) {
    const auto data = Supertonic3VoiceStyleData::fromJson(Json::parse(tiny::voiceStyleJson(0.5f, 2)));
    EXPECT_EQ(Supertonic3VoiceStyleData::fromJson(data.toJson()), data);
    EXPECT_EQ(data.styleTtl.type, "float32");
}

} // namespace
} // namespace corvenna
