#include "engine/foundation/audio_wav.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_voice_cloner.h"
#include "testing/file_size_limit.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace corvenna::PocketTtsVoiceCloner {
namespace {

namespace fs = std::filesystem;
using platform::neural::ElementType;
using platform::neural::Model;
using platform::neural::MultiArray;

std::string processingFailure(const std::function<void()>& work) {
    try {
        work();
    } catch (const PocketTTSError& e) {
        return e.detail();
    }
    return "";
}

std::vector<float> tone(std::size_t count, float level = 0.25f) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = level * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    return samples;
}

// Sum of one channel over every frame.
float channelSum(const PocketTtsVoiceData& voice, int channel) {
    float sum = 0;
    for (int f = 0; f < voice.promptLength; ++f)
        sum += voice.audioPrompt[static_cast<std::size_t>(f) * 1024 + channel];
    return sum;
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class PocketTtsVoiceClonerTest : public ::testing::Test {
protected:
    testing_support::TempDir temp;
    std::shared_ptr<Model> encoder =
        Model::load(testing_support::onnxTestModel("pockettts/english/mimi_encoderv3.mlmodelc"));
};

TEST_F(PocketTtsVoiceClonerTest, KeepsTheFramesThatCoverTheRecording) {
    struct Case {
        std::size_t samples;
        int frames;
    };
    for (const auto& c : std::vector<Case>{{24000, 13}, {36000, 19}, {240000, 125}, {24000 * 300, 125}}) {
        SCOPED_TRACE(c.samples);
        const auto voice = cloneVoice(tone(c.samples), *encoder);
        EXPECT_EQ(voice.promptLength, c.frames);
        EXPECT_EQ(voice.audioPrompt.size(), static_cast<std::size_t>(c.frames) * 1024);
        EXPECT_EQ(channelSum(voice, 2), static_cast<float>(c.frames));
        EXPECT_EQ(voice.audioPrompt[static_cast<std::size_t>(c.frames - 1) * 1024 + 9], c.frames - 1);
        EXPECT_FALSE(voice.cacheSnapshot);
    }
}

TEST_F(PocketTtsVoiceClonerTest, RefusesRecordingsWithoutAVoice) {
    EXPECT_EQ(processingFailure([&] { cloneVoice(tone(23999), *encoder); }),
              "Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
    auto broken = tone(36000);
    broken[100] = std::nanf("");
    EXPECT_EQ(processingFailure([&] { cloneVoice(broken, *encoder); }),
              "Audio for voice cloning contains samples that are not finite numbers");
    broken[100] = INFINITY;
    EXPECT_NE(processingFailure([&] { cloneVoice(broken, *encoder); }), "");
    EXPECT_EQ(processingFailure([&] { cloneVoice(tone(36000, 5e-5f), *encoder); }),
              "Audio for voice cloning is silent");
    // What lies past the ten seconds the encoder hears does not count.
    auto late = tone(250000);
    late[245000] = std::nanf("");
    EXPECT_EQ(cloneVoice(late, *encoder).promptLength, 125);
}

TEST_F(PocketTtsVoiceClonerTest, ProjectsIntoTheSpeakerSpace) {
    SpeakerProjection projection{std::vector<float>(1024 * 32, 0.0f), std::vector<float>(1024 * 32, 0.0f)};
    projection.encoderRecoverPinv[2 * 32 + 0] = 1; // latent 0 = channel 2
    projection.targetProj[2 * 32 + 0] = 2;         // channel 2 = 2 × latent 0
    const auto voice = cloneVoice(tone(36000), *encoder, projection);
    EXPECT_EQ(channelSum(voice, 2), 38);
    EXPECT_EQ(channelSum(voice, 9), 0);

    auto wrong = projection;
    wrong.targetProj.pop_back();
    EXPECT_NE(processingFailure([&] { cloneVoice(tone(36000), *encoder, wrong); }), "");
}

TEST_F(PocketTtsVoiceClonerTest, ReadsEveryOutputLayout) {
    const auto half = Model::load(testing_support::onnxTestModel("pocket_mimi_encoder_fp16"));
    auto rounded = cloneVoice(tone(36000), *encoder).audioPrompt; // the same values, in half precision
    for (auto& v : rounded)
        v = platform::neural::toFloat(platform::neural::toHalf(v));
    EXPECT_EQ(cloneVoice(tone(36000), *half).audioPrompt, rounded);
    const auto flat = Model::load(testing_support::onnxTestModel("pocket_mimi_encoder_flat"));
    EXPECT_EQ(processingFailure([&] { cloneVoice(tone(36000), *flat); }),
              "Mimi encoder conditioning has 2 dimensions, expected 3");

    auto packed = MultiArray::make({1, 3, 4}, ElementType::Float32);
    auto padded = MultiArray::make({1, 3, 8}, ElementType::Float32);
    const auto strided = MultiArray::view(*padded, 0, {1, 3, 4}, {24, 8, 1});
    for (int v = 0; v < 12; ++v) {
        packed->setValue(v, v);
        strided->setValue(v, v);
    }
    EXPECT_EQ(extractConditioning(*strided, 2, 4), extractConditioning(*packed, 2, 4));
    EXPECT_EQ(extractConditioning(*packed, 2, 4), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(PocketTtsVoiceClonerTest, ClonesFromFiles) {
    const auto file = temp.path() / "speaker.wav";
    const auto wav = AudioWAV::data(tone(48000), 24000, false);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    EXPECT_EQ(cloneVoice(file, *encoder).promptLength, 25);
    EXPECT_EQ(processingFailure([&] {
                  cloneVoice(temp.path() / "missing.wav", *encoder);
              }).rfind("Failed to load audio file: ", 0),
              0u);
}

TEST_F(PocketTtsVoiceClonerTest, SavesAndLoadsVoiceFiles) {
    const auto voice = cloneVoice(tone(36000), *encoder);
    const auto file = temp.path() / "voice.bin";
    saveVoice(voice, file);
    EXPECT_EQ(fs::file_size(file), 19u * 1024 * 4);
    const auto loaded = loadVoice(file);
    EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
    EXPECT_EQ(loaded.promptLength, 19);
    EXPECT_FALSE(loaded.cacheSnapshot);

    // A failed write keeps the voice saved before.
    const auto before = fileBytes(file);
    {
        testing_support::FileSizeLimit limit(4096);
        EXPECT_ANY_THROW(saveVoice(cloneVoice(tone(72000), *encoder), file));
    }
    EXPECT_EQ(fileBytes(file), before);
    EXPECT_NE(processingFailure([&] { saveVoice(PocketTtsVoiceData{}, file); }), "");
    EXPECT_EQ(fileBytes(file), before);
}

TEST_F(PocketTtsVoiceClonerTest, RefusesOddVoiceFiles) {
    struct Case {
        std::size_t bytes;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
             {3, "Invalid voice file size: 3 bytes (not divisible by embedding dim 1024)"},
             {4100, "Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
             {4097, "Invalid voice file size: 4097 bytes (not divisible by embedding dim 1024)"},
             {131072 * 4, "Voice file too large: 128 frames (max 125)"}}) {
        SCOPED_TRACE(c.bytes);
        const auto file = temp.path() / "odd.bin";
        std::ofstream(file, std::ios::binary) << std::string(c.bytes, '\0');
        EXPECT_EQ(processingFailure([&] { loadVoice(file); }), c.message);
    }
}

} // namespace
} // namespace corvenna::PocketTtsVoiceCloner
