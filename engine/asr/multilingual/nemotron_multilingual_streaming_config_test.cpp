#include "engine/asr/multilingual/nemotron_multilingual_streaming_config.h"
#include "engine/foundation/asr_error.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Config = NemotronMultilingualStreamingConfig;

Config read(const std::string& json) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "metadata.json", json);
    return Config::fromFile(dir / "metadata.json");
}

TEST(NemotronMultilingualStreamingConfig, AnEmptyObjectGivesTheDefaults) {
    const auto config = read("{}");
    const Config defaults;
    EXPECT_EQ(config.sampleRate, defaults.sampleRate);
    EXPECT_EQ(config.chunkMelFrames, 112);
    EXPECT_EQ(config.chunkMs, 1120);
    EXPECT_EQ(config.totalMelFrames, 121);
    EXPECT_EQ(config.vocabSize, 13087);
    EXPECT_EQ(config.blankIdx, 13087);
    EXPECT_EQ(config.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 56, 1024}));
    EXPECT_EQ(config.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(config.numPrompts, 128);
    EXPECT_EQ(config.defaultPromptId, 101);
    EXPECT_EQ(config.promptDictionary, defaults.promptDictionary);
    EXPECT_TRUE(config.langTagTokenIds.empty());
    EXPECT_EQ(config.chunkSamples(), 17920);
}

TEST(NemotronMultilingualStreamingConfig, KeysAndTheirDerivedDefaults) {
    struct Case {
        const char* json;
        std::int64_t Config::*field;
        std::int64_t expected;
    };
    const std::vector<Case> cases{
        {R"({"chunk_mel_frames": 56})", &Config::chunkMs, 560},
        {R"({"chunk_mel_frames": 56})", &Config::totalMelFrames, 65},
        {R"({"chunk_mel_frames": 56, "pre_encode_cache": 16})", &Config::totalMelFrames, 65},
        {R"({"chunk_mel_frames": 56, "chunk_ms": 600})", &Config::chunkMs, 600},
        {R"({"vocab_size": 4097})", &Config::blankIdx, 4097},
        {R"({"vocab_size": 4097, "blank_idx": 0})", &Config::blankIdx, 0},
        {R"({"sample_rate": "22050"})", &Config::sampleRate, 16000},
        {R"({"sample_rate": 8000.0})", &Config::sampleRate, 8000},
        {R"({"sample_rate": 8000.5})", &Config::sampleRate, 16000},
        {R"({"sample_rate": null})", &Config::sampleRate, 16000},
        {R"({"default_prompt_id": 3, "unknown": [1]})", &Config::defaultPromptId, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read(c.json).*c.field, c.expected);
    }
    EXPECT_EQ(read(R"({"chunk_mel_frames": 56})").chunkSamples(), 8960);
}

TEST(NemotronMultilingualStreamingConfig, ArraysAndTablesFallBackWhole) {
    EXPECT_EQ(read(R"({"cache_time_shape": [1, 2.5, 3]})").cacheTimeShape,
              (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(read(R"({"cache_time_shape": [1, 2, 3]})").cacheTimeShape,
              (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(read(R"({"lang_tag_token_ids": [7, 9, 7]})").langTagTokenIds, (std::set<std::int64_t>{7, 9}));
    EXPECT_TRUE(read(R"({"lang_tag_token_ids": [7, "9"]})").langTagTokenIds.empty());
    const auto table = read(R"({"prompt_dictionary": {"en": 1, "fr": "2"}})").promptDictionary;
    EXPECT_EQ(table, (Config().promptDictionary));
}

TEST(NemotronMultilingualStreamingConfig, AFileThatIsNotAnObjectIsRefused) {
    try {
        read("[1, 2]");
        FAIL() << "an array was accepted";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Invalid multilingual metadata.json format");
    }
    EXPECT_ANY_THROW(read("{not json"));
    EXPECT_ANY_THROW(Config::fromFile("/nonexistent/metadata.json"));
}

TEST(NemotronMultilingualStreamingConfig, PromptIdsOfLanguageCodes) {
    Config config;
    config.defaultPromptId = 101;
    config.promptDictionary = {{"auto", 101}, {"en", 1}, {"pt-BR", 7}, {"pt", 8}, {"de_DE", 9}};
    struct Case {
        std::optional<std::string_view> code;
        std::int64_t expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, 101}, {"", 101},    {"auto", 101}, {"xx", 101},  {"en", 1},
        {"EN", 1},           {"pt_BR", 7}, {"pt_br", 7},  {"PT-br", 7}, {"pt-PT", 8},
        {"de_DE", 9},        {"--", 101},  {"-en", 1},    {"en-", 1},   {"pt-br-x", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code ? std::string(*c.code) : "none");
        EXPECT_EQ(config.promptId(c.code), c.expected);
    }
    config.promptDictionary.clear();
    EXPECT_EQ(config.promptId("en"), 101);
}

TEST(NemotronMultilingualStreamingConfig, TheChunkLoopRefusesValuesItCannotUse) {
    struct Case {
        const char* json;
        const char* message;
    };
    const std::vector<Case> cases{
        {R"({"blank_idx": 3000000000})", "blank_idx"},
        {R"({"blank_idx": -1})", "blank_idx"},
        {R"({"default_prompt_id": 3000000000})", "default_prompt_id"},
        {R"({"prompt_dictionary": {"en": -3000000000}})", "prompt_dictionary"},
        {R"({"chunk_mel_frames": 0})", "chunk_mel_frames"},
        {R"({"cache_channel_shape": [1, 0, 4]})", "cache shapes"},
        {R"({"cache_channel_shape": []})", "cache shapes"},
        {R"({"decoder_layers": 0})", "decoder_layers"},
        {R"({"sample_rate": 8000})", "sample_rate"},
        {R"({"pre_encode_cache": 500})", "pre_encode_cache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            read(c.json).chunkLoopConfig();
            ADD_FAILURE() << "accepted";
        } catch (const ASRError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    const auto loop = read(R"({"lang_tag_token_ids": [5]})").chunkLoopConfig();
    EXPECT_EQ(loop.blankIdx, 13087);
    EXPECT_EQ(loop.langTagTokenIds, (std::set<std::int64_t>{5}));
}

} // namespace
} // namespace corvenna
