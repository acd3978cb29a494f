#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_mimi_state.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace corvenna::PocketTtsSynthesizer {
namespace {

namespace fs = std::filesystem;
using platform::neural::Model;

std::string processingFailure(const std::function<void()>& work) {
    try {
        work();
    } catch (const PocketTTSError& e) {
        return e.detail();
    }
    return "";
}

void writeFloats(const fs::path& file, const std::vector<float>& values, std::size_t dropBytes = 0) {
    fs::create_directories(file.parent_path());
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    bytes.resize(bytes.size() - dropBytes);
    std::ofstream(file, std::ios::binary) << bytes;
}

std::vector<float> latentOf(float first) {
    std::vector<float> latent(32);
    for (std::size_t k = 0; k < latent.size(); ++k)
        latent[k] = first + static_cast<float>(k);
    return latent;
}

class PocketTtsMimiState : public ::testing::Test {
protected:
    void SetUp() override {
        decoder = Model::load(testing_support::onnxTestModel("pockettts/english/mimi_decoder.mlmodelc"));
        keys = PocketTtsMimiKeys::discover(decoder->description());
    }

    fs::path stateFolder() const { return temp.path() / "constants_bin" / "mimi_init_state"; }

    testing_support::TempDir temp;
    std::shared_ptr<Model> decoder;
    PocketTtsMimiKeys keys;
};

TEST_F(PocketTtsMimiState, DecodesFramesAndCarriesTheState) {
    EXPECT_EQ(keys.stateMapping,
              (std::vector<PocketTtsMimiKeys::StatePair>{{"upsample_partial", "var_1"},
                                                         {"attn0_cache", "new_attn0_cache_5"},
                                                         {"attn0_offset", "var_3"},
                                                         {"conv0_prev", "var_9"},
                                                         {"res0_conv0_prev", "var_21"}}));
    writeFloats(stateFolder() / "attn0_offset.bin", {100});
    writeFloats(stateFolder() / "conv0_prev.bin", std::vector<float>(8, 5.0f), 1); // one byte short: ignored
    auto state = loadMimiInitialState(temp.path(), keys);
    EXPECT_EQ(state.tensors.size(), 5u);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const auto latent = latentOf(static_cast<float>(10 * frame));
        const auto samples = runMimiDecoder(latent, state, *decoder, keys);
        ASSERT_EQ(samples.size(), 1920u);
        EXPECT_EQ(std::vector<float>(samples.begin(), samples.begin() + 32), latent);
        EXPECT_EQ(samples[32], 100.0f + static_cast<float>(frame));
        EXPECT_EQ(samples[33], frame == 0 ? 0.0f : 10.0f * static_cast<float>(frame - 1));
        EXPECT_EQ(samples[34], static_cast<float>(frame));
        EXPECT_EQ(samples[35], 2.0f * static_cast<float>(frame));
        EXPECT_EQ(samples[36], 0.5f * static_cast<float>(frame));
        EXPECT_EQ(samples[37], 0.0f);
        EXPECT_EQ(state.tensors.at("attn0_offset")->value(0), 101 + frame);
    }
}

TEST_F(PocketTtsMimiState, Float16AudioGivesTheSameSamples) {
    const auto half = Model::load(testing_support::onnxTestModel("pocket_mimi_decoder_fp16"));
    const auto halfKeys = PocketTtsMimiKeys::discover(half->description());
    auto full = loadMimiInitialState(temp.path(), keys);
    auto reduced = loadMimiInitialState(temp.path(), halfKeys);
    for (const float first : {0.5f, -3.0f}) {
        const auto latent = latentOf(first);
        EXPECT_EQ(runMimiDecoder(latent, full, *decoder, keys),
                  runMimiDecoder(latent, reduced, *half, halfKeys));
    }
}

TEST_F(PocketTtsMimiState, EmptyStatesAreNeverRead) {
    PocketTtsMimiKeys empty;
    empty.stateShapes["attn1_cache"] = {1, 0, 512};
    fs::create_directories(stateFolder() / "attn1_cache.bin"); // a folder: reading it would fail
    const auto state = loadMimiInitialState(temp.path(), empty);
    EXPECT_EQ(state.tensors.at("attn1_cache")->count(), 0);

    PocketTtsMimiKeys unreadable;
    unreadable.stateShapes["attn1_cache"] = {1, 2};
    EXPECT_ANY_THROW(loadMimiInitialState(temp.path(), unreadable));
}

TEST_F(PocketTtsMimiState, NamesWhatIsMissing) {
    auto state = loadMimiInitialState(temp.path(), keys);
    const auto latent = latentOf(1);
    auto lacking = state;
    lacking.tensors.erase("conv0_prev");
    EXPECT_EQ(processingFailure([&] { runMimiDecoder(latent, lacking, *decoder, keys); }),
              "Mimi state missing tensor 'conv0_prev'");
    auto noAudio = keys;
    noAudio.audioOutput = "pcm";
    EXPECT_EQ(processingFailure([&] { runMimiDecoder(latent, state, *decoder, noAudio); }),
              "Missing Mimi audio output");
    auto noState = keys;
    noState.stateMapping[3].output = "var_10";
    EXPECT_EQ(processingFailure([&] { runMimiDecoder(latent, state, *decoder, noState); }),
              "Missing Mimi state output: var_10 (for conv0_prev)");
    EXPECT_NE(processingFailure([&] { runMimiDecoder(std::vector<float>(31), state, *decoder, keys); }), "");
}

} // namespace
} // namespace corvenna::PocketTtsSynthesizer
