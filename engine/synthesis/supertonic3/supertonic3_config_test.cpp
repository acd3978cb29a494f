#include "engine/synthesis/supertonic3/supertonic3_config.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(Supertonic3Config, DecodesTheFourNumbers) {
    const auto json = platform::parseJson(
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256, "extra": 1},
            "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}, "other": true})");
    const Supertonic3Config config = Supertonic3Config::fromJson(json);
    EXPECT_EQ(config.ae.sampleRate, 24000);
    EXPECT_EQ(config.ae.baseChunkSize, 256);
    EXPECT_EQ(config.ttl.chunkCompressFactor, 4);
    EXPECT_EQ(config.ttl.latentDim, 32);
}

TEST(Supertonic3Config, DefaultsRoundTrip) {
    const auto defaults = Supertonic3Config::defaults();
    EXPECT_EQ(defaults.ae.sampleRate, 44100);
    EXPECT_EQ(defaults.ae.baseChunkSize, 512);
    EXPECT_EQ(defaults.ttl.chunkCompressFactor, 6);
    EXPECT_EQ(defaults.ttl.latentDim, 24);
    EXPECT_EQ(Supertonic3Config::fromJson(platform::parseJson(defaults.toJson().dump())), defaults);
}

TEST(Supertonic3Config, RefusesAFileMissingAKeyOrHoldingANumberAtOrBelowZero) {
    const char* bad[] = {
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4}})",
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}})",
        R"({"ae": {"sample_rate": "24000", "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})",
        R"({"ae": {"sample_rate": 24000.5, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})",
        R"({"ae": {"sample_rate": 0, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})",
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": -1}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})",
        R"({"ae": {"sample_rate": 1e12, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})",
        R"({"ae": [], "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})",
        R"([])",
    };
    for (const char* text : bad)
        EXPECT_THROW(Supertonic3Config::fromJson(platform::parseJson(text)), platform::JsonDecodeError)
            << text;
}

TEST(Supertonic3Config, LoadsAFile) {
    testing_support::TempDir folder;
    testing_support::writeFile(folder / "tts.json", Supertonic3Config{{24000, 512}, {6, 24}}.toJson().dump());
    EXPECT_EQ(Supertonic3Config::load(folder / "tts.json").ae.sampleRate, 24000);
    EXPECT_THROW(Supertonic3Config::load(folder / "missing.json"), platform::SystemError);
}

} // namespace
} // namespace corvenna
