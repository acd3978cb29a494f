#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_tables.h"
#include "testing/safetensors_writer.h"
#include "testing/temp_dir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::floatBytes;
using testing_support::safetensorsFile;

ChatterboxTable sized(std::int64_t rows, std::int64_t cols) {
    return {rows, cols, {}}; // the checks look at the dimensions only
}

ChatterboxTables multilingual() {
    return {sized(2454, 1024), sized(8194, 1024), sized(256, 1024), sized(1024, 1024)};
}

ChatterboxTables::Nano nano() {
    return {sized(50276, 768), sized(6563, 768)};
}

ChatterboxTables::Voice voice(std::int64_t width, std::int64_t promptTokens) {
    ChatterboxTables::Voice made;
    made.condEmb = sized(34, width);
    made.promptTokens.assign(static_cast<std::size_t>(promptTokens), 1);
    made.promptFeat = sized(2 * promptTokens, 80);
    made.embedding.assign(192, 0.0F);
    return made;
}

std::string malformed(const std::function<void()>& body) {
    try {
        body();
    } catch (const ChatterboxError& error) {
        return error.what();
    }
    return "passed";
}

const std::string tablesMismatch = "Chatterbox asset is malformed: tables dimensions mismatch";
const std::string voiceMismatch = "Chatterbox asset is malformed: voice dimensions mismatch";

TEST(ChatterboxTables, MultilingualDimensionChecks) {
    struct Case {
        const char* name;
        std::function<void(ChatterboxTables&, ChatterboxTables::Voice&)> change;
        std::string outcome;
    };
    const Case cases[] = {
        {"as published", [](auto&, auto&) {}, "passed"},
        {"2453 text rows", [](auto& t, auto&) { t.textEmb.rows = 2453; }, tablesMismatch},
        {"3000 text rows", [](auto& t, auto&) { t.textEmb.rows = 3000; }, "passed"},
        {"8193 speech rows", [](auto& t, auto&) { t.speechEmb.rows = 8193; }, tablesMismatch},
        {"255 text positions", [](auto& t, auto&) { t.textPos.rows = 255; }, tablesMismatch},
        {"1023 speech positions", [](auto& t, auto&) { t.speechPos.rows = 1023; }, tablesMismatch},
        {"narrow speech positions", [](auto& t, auto&) { t.speechPos.cols = 768; }, tablesMismatch},
        {"tables before voice",
         [](auto& t, auto& v) {
             t.textEmb.cols = 1023;
             v.embedding.clear();
         },
         tablesMismatch},
        {"768-wide conditioning", [](auto&, auto& v) { v.condEmb.cols = 768; }, voiceMismatch},
        {"1002 feature rows, 501 tokens", [](auto&, auto& v) { v = voice(1024, 501); }, voiceMismatch},
        {"1000 feature rows, 500 tokens", [](auto&, auto& v) { v = voice(1024, 500); }, "passed"},
        {"no prompt", [](auto&, auto& v) { v = voice(1024, 0); }, "passed"},
        {"feature rows not twice the tokens", [](auto&, auto& v) { v.promptFeat.rows = 7; }, voiceMismatch},
        {"79-wide features", [](auto&, auto& v) { v.promptFeat.cols = 79; }, voiceMismatch},
        {"191 embedding values", [](auto&, auto& v) { v.embedding.resize(191); }, voiceMismatch},
    };
    for (const auto& c : cases) {
        auto tables = multilingual();
        auto made = voice(1024, 150);
        c.change(tables, made);
        EXPECT_EQ(malformed([&] { ChatterboxTables::validate(tables, made); }), c.outcome) << c.name;
    }
}

TEST(ChatterboxTables, NanoDimensionChecks) {
    EXPECT_EQ(malformed([&] { ChatterboxTables::validateNano(nano(), voice(768, 10)); }), "passed");
    auto shortSpeech = nano();
    shortSpeech.speechEmb.rows = 6562;
    EXPECT_EQ(malformed([&] { ChatterboxTables::validateNano(shortSpeech, voice(768, 10)); }),
              tablesMismatch);
    auto shortText = nano();
    shortText.textEmb.rows = 50275;
    EXPECT_EQ(malformed([&] { ChatterboxTables::validateNano(shortText, voice(768, 10)); }), tablesMismatch);
    EXPECT_EQ(malformed([&] { ChatterboxTables::validateNano(nano(), voice(1024, 10)); }), voiceMismatch);
}

class ChatterboxTablesFiles : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    testing_support::TempDir folder_;
};

TEST_F(ChatterboxTablesFiles, LoadsTheFourTablesAndTheVoice) {
    const auto tables = ChatterboxTables::load(
        write("tables.safetensors", safetensorsFile({
                                        {"text_emb", "F32", {2, 2}, floatBytes({1, 2, 3, 4})},
                                        {"speech_emb", "F32", {1, 1, 2}, floatBytes({5, 6})},
                                        {"text_pos_emb", "F32", {1}, floatBytes({7})},
                                        {"speech_pos_emb", "F32", {3, 1}, floatBytes({8, 9, 10})},
                                    })));
    EXPECT_EQ(tables.textEmb.rows, 2);
    EXPECT_EQ(tables.textEmb.row(1)[0], 3.0F);
    EXPECT_EQ(tables.speechEmb.cols, 2);
    EXPECT_EQ(tables.speechPos.rows, 3);
    const std::string tokens("\x01\x00\x00\x00\x02\x00\x00\x00", 8);
    const auto loaded = ChatterboxTables::loadVoice(
        write("voice.safetensors", safetensorsFile({
                                       {"t3_cond_emb", "F32", {1, 1, 2}, floatBytes({1, 2})},
                                       {"prompt_feat", "F32", {1, 4, 1}, floatBytes({1, 2, 3, 4})},
                                       {"prompt_token", "I32", {1, 2}, tokens},
                                       {"embedding", "F32", {2, 3}, floatBytes({1, 2, 3, 4, 5, 6})},
                                   })));
    EXPECT_EQ(loaded.promptTokens, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(loaded.promptFeat.rows, 4);
    EXPECT_EQ(loaded.embedding.size(), 6U);
}

TEST_F(ChatterboxTablesFiles, AMissingPositionTableFailsTheMultilingualLoadOnly) {
    const auto file = write("tables.safetensors", safetensorsFile({
                                                      {"text_emb", "F32", {1, 2}, floatBytes({1, 2})},
                                                      {"speech_emb", "F32", {1, 2}, floatBytes({1, 2})},
                                                      {"text_pos_emb", "F32", {1, 2}, floatBytes({1, 2})},
                                                  }));
    EXPECT_EQ(malformed([&] { ChatterboxTables::load(file); }),
              "Chatterbox asset is malformed: missing tensor 'speech_pos_emb'");
    EXPECT_EQ(ChatterboxTables::loadNano(file).speechEmb.cols, 2);
}

TEST_F(ChatterboxTablesFiles, AVoiceWithoutPromptTokensFailsWithTheReadersMessage) {
    const auto file = write("voice.safetensors", safetensorsFile({
                                                     {"t3_cond_emb", "F32", {1, 2}, floatBytes({1, 2})},
                                                     {"prompt_feat", "F32", {0, 80}, ""},
                                                     {"prompt_token", "F32", {0}, ""},
                                                 }));
    EXPECT_EQ(malformed([&] { ChatterboxTables::loadVoice(file); }),
              "Chatterbox asset is malformed: tensor 'prompt_token': expected I32, got F32");
}

} // namespace
} // namespace corvenna
