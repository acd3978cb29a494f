#include "engine/asr/streaming/nemotron_chunk_size.h"
#include "engine/asr/streaming/nemotron_streaming_config.h"
#include "engine/asr/streaming/streaming_asr_utils.h"
#include "engine/asr/streaming/streaming_chunk_size.h"
#include "engine/foundation/asr_error.h"
#include "platform/json.h"
#include "testing/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

NemotronStreamingConfig readConfig(const std::string& text) {
    testing_support::TempDir dir;
    std::ofstream(dir.path() / "metadata.json") << text;
    return NemotronStreamingConfig::fromFile(dir.path() / "metadata.json");
}

TEST(NemotronStreamingConfig, DefaultsAndFallbacksPerKey) {
    const NemotronStreamingConfig defaults;
    EXPECT_EQ(defaults.chunkSamples(), 35840);
    const auto onlyChunkMs = readConfig(R"({"chunk_ms": 560})");
    EXPECT_EQ(onlyChunkMs.chunkMs, 560);
    EXPECT_EQ(onlyChunkMs.chunkMelFrames, 112);
    EXPECT_EQ(onlyChunkMs.totalMelFrames, 121);
    const auto odd = readConfig(R"({"sample_rate": "22050", "cache_time_shape": [1, 2, 3]})");
    EXPECT_EQ(odd.sampleRate, 16000);
    EXPECT_EQ(odd.cacheTimeShape, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(NemotronStreamingConfig, BadFilesFailClearly) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"[1, 2]", "Invalid metadata.json format"},
        {R"({"total_mel_frames": 5, "pre_encode_cache": 9})", "pre_encode_cache"},
        {R"({"mel_features": 0})", "mel_features"},
        {R"({"blank_idx": 4294967296})", "blank_idx"},
        {R"({"cache_channel_shape": [1, 0, 70]})", "cache shapes"},
        {R"({"decoder_layers": -2})", "decoder_layers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            readConfig(c.text);
            FAIL();
        } catch (const ASRError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(readConfig("not json"), platform::JsonDecodeError);
}

TEST(NemotronChunkSize, RawValuesAndFolders) {
    EXPECT_EQ(nemotronChunkSizeFromRawValue(1120), NemotronChunkSize::ms1120);
    EXPECT_EQ(nemotronChunkSizeFromRawValue(1121), std::nullopt);
    EXPECT_EQ(subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
    for (const auto size : kNemotronChunkSizes)
        EXPECT_EQ(subPath(repo(size)), subdirectory(size));
}

TEST(StreamingChunkSize, Table) {
    struct Case {
        StreamingChunkSize size;
        std::int64_t chunk, shift, mel, valid, preCache, duration, frameMs;
    };
    const Case cases[] = {{StreamingChunkSize::ms160, 2560, 1280, 17, 2, 16, 160, 40},
                          {StreamingChunkSize::ms320, 10080, 5120, 64, 4, 9, 630, 80},
                          {StreamingChunkSize::ms1280, 20480, 20480, 129, 16, 16, 1280, 80}};
    for (const auto& c : cases) {
        const auto i = info(c.size);
        EXPECT_EQ(i.chunkSamples, c.chunk);
        EXPECT_EQ(i.shiftSamples, c.shift);
        EXPECT_EQ(i.melFrames, c.mel);
        EXPECT_EQ((i.chunkSamples + 112) / 160 + 1, i.melFrames);
        EXPECT_EQ(i.validOutputLen, c.valid);
        EXPECT_EQ(i.preCacheSize, c.preCache);
        EXPECT_EQ(i.durationMs, c.duration);
        EXPECT_EQ(frameDurationMs(c.size), c.frameMs);
    }
}

TEST(StreamingAsrUtils, ProcessRemainingAudio) {
    std::vector<float> buffer;
    int calls = 0;
    EXPECT_FALSE(StreamingAsrUtils::processRemainingAudio(buffer, 2560, [&](auto) { ++calls; }));
    EXPECT_EQ(calls, 0);
    buffer.assign(1000, 1.0f);
    std::vector<float> seen;
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(
        buffer, 2560, [&](std::span<const float> chunk) { seen.assign(chunk.begin(), chunk.end()); }));
    ASSERT_EQ(seen.size(), 2560u);
    EXPECT_EQ(seen[999], 1.0f);
    EXPECT_EQ(seen[1000], 0.0f);
    EXPECT_TRUE(buffer.empty());
    buffer.assign(3000, 1.0f);
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(
        buffer, 2560, [&](std::span<const float> chunk) { EXPECT_EQ(chunk.size(), 2560u); }));
    EXPECT_TRUE(buffer.empty());
    buffer.assign(10, 1.0f);
    EXPECT_THROW(
        StreamingAsrUtils::processRemainingAudio(buffer, 20, [](auto) { throw std::runtime_error("x"); }),
        std::runtime_error);
    EXPECT_EQ(buffer.size(), 20u);
}

} // namespace
} // namespace corvenna
