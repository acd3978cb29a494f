#include "engine/foundation/audio_wav.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_manager.h"
#include "engine/synthesis/pockettts/pocket_tts_session.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/model_hub_environment.h"
#include "testing/tiny_pocket_tts_pack.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace pack = testing_support::pocket_tts;
using testing_support::failureMessage;
using testing_support::readFile;
using testing_support::writeFile;

const std::string kRepo = "Harrowmere/pocket-tts-coreml";
const std::string notInitialized = "Model PocketTTS model not initialized not found";

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

class PocketTtsManagerTest : public ::testing::Test {
protected:
    PocketTtsManagerTest() {
        pack::writePack(languageRoot());
        env.serveFolder(kRepo, testing_support::onnxTestModel("pockettts/english/mimi_encoderv3.mlmodelc"),
                        "mimi_encoderv2.mlmodelc/");
        env.start();
    }

    fs::path directory() const { return env.temp() / "models"; }
    fs::path languageRoot() const { return directory() / "pocket-tts" / "v2.1" / "english"; }
    PocketTtsManager manager(std::string voice = "alba") {
        return PocketTtsManager(std::move(voice), PocketTtsLanguage::english, directory());
    }

    testing_support::ModelHubEnvironment env;
};

TEST_F(PocketTtsManagerTest, NothingIsSpokenBeforeInitializeOrAfterCleanup) {
    auto m = manager();
    EXPECT_FALSE(m.isAvailable());
    EXPECT_EQ(m.language(), PocketTtsLanguage::english);
    EXPECT_EQ(failureMessage([&] { m.synthesize("Hi."); }), notInitialized);
    EXPECT_EQ(failureMessage([&] { m.synthesizeStreaming("Hi."); }), notInitialized);
    EXPECT_EQ(failureMessage([&] { m.makeSession(); }), notInitialized);
    EXPECT_EQ(failureMessage([&] { m.synthesizeToFile("Hi.", env.temp() / "out.wav"); }), notInitialized);
    EXPECT_FALSE(fs::exists(env.temp() / "out.wav"));
    testing_support::LogRecorder log;
    m.initialize();
    EXPECT_TRUE(m.isAvailable());
    EXPECT_TRUE(log.contains("PocketTtsManager", "PocketTtsManager initialized"));
    auto stream = m.synthesizeStreaming("Hello there.", std::nullopt, 0);
    m.cleanup();
    EXPECT_FALSE(m.isAvailable());
    EXPECT_EQ(failureMessage([&] { m.synthesize("Hi."); }), notInitialized);
    int frames = 0;
    while (stream.next()) // a stream handed out keeps working
        ++frames;
    EXPECT_GT(frames, 0);
    m.initialize();
    EXPECT_EQ(log.startingWith("PocketTtsModelStore", "Loaded ").size(), 4u); // loaded once
    EXPECT_FALSE(m.synthesize("Hi.").empty());
}

TEST_F(PocketTtsManagerTest, CallsWithoutAVoiceUseTheDefaultOfTheMoment) {
    auto m = manager("marius");
    m.initialize();
    EXPECT_TRUE(failureMessage([&] { m.synthesize("Hi."); }).starts_with("Unexpected response (status 404)"));
    EXPECT_EQ(env.downloads(kRepo, "v2.1/english/constants_bin/marius.safetensors"), 1u);
    m.setDefaultVoice("alba");
    const auto detailed = m.synthesizeDetailed("Hi.", std::nullopt, 0, false);
    EXPECT_EQ(detailed.audio, m.synthesize("Hi.", "alba", 0, false));
    EXPECT_FALSE(detailed.eosStep);
    // A voice the store cannot provide starts no session.
    EXPECT_TRUE(
        failureMessage([&] { m.makeSession("nobody"); }).starts_with("Unexpected response (status 404)"));
    auto session = m.makeSession(std::nullopt, 0, 3);
    session->enqueue("Hi.");
    session->finish();
    int frames = 0;
    while (session->nextFrame())
        ++frames;
    EXPECT_EQ(frames, detailed.frameCount);
}

TEST_F(PocketTtsManagerTest, SynthesizeToFileWritesTheWavAndKeepsTheOldFileOnFailure) {
    auto m = manager();
    m.initialize();
    const auto file = env.temp() / "speech.wav";
    testing_support::LogRecorder log;
    m.synthesizeToFile("Hello there.", file, std::nullopt, 0, true);
    EXPECT_EQ(readFile(file), text(m.synthesize("Hello there.", std::nullopt, 0, true)));
    EXPECT_EQ(log.messages("PocketTtsManager").back(), "Saved synthesized audio to: speech.wav");
    const auto before = readFile(file);
    EXPECT_ANY_THROW(m.synthesizeToFile("Other words.", file, "nobody", 0));
    EXPECT_EQ(readFile(file), before);
}

TEST_F(PocketTtsManagerTest, FilesTheCallerNamesAreReadableAsTheUmaskAllows) {
    auto m = manager();
    m.initialize();
    const testing_support::ScopedUmask mask(022);
    m.synthesizeToFile("Hello there.", env.temp() / "speech.wav", std::nullopt, 0);
    const auto voice = m.cloneVoice(std::vector<float>(36000, 0.25f));
    m.saveClonedVoice(voice, env.temp() / "voice.bin");
    writeFile(env.temp() / "me.wav", text(AudioWAV::data(std::vector<float>(36000, 0.25f), 24000, false)));
    m.cloneVoiceToFile(env.temp() / "me.wav", env.temp() / "me.voice");
    for (const auto* name : {"speech.wav", "voice.bin", "me.voice"})
        EXPECT_EQ(testing_support::fileMode(env.temp() / name), 0644u) << name;
}

TEST_F(PocketTtsManagerTest, VoiceCloningWorksWithoutInitialize) {
    auto m = manager();
    EXPECT_FALSE(m.isVoiceCloningAvailable()); // no pack folder yet
    const std::vector<float> recording(36000, 0.25f);
    const auto voice = m.cloneVoice(recording);
    EXPECT_EQ(voice.promptLength, 19);
    EXPECT_FALSE(voice.cacheSnapshot);
    const auto saved = env.temp() / "voice.bin";
    m.saveClonedVoice(voice, saved);
    const auto loaded = m.loadClonedVoice(saved);
    EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
    EXPECT_EQ(loaded.promptLength, 19);
    EXPECT_FALSE(loaded.cacheSnapshot);
    // From a recording file, to a voice file.
    const auto wav = AudioWAV::data(recording, 24000, false);
    writeFile(env.temp() / "me.wav", text(wav));
    const auto toFile = m.cloneVoiceToFile(env.temp() / "me.wav", env.temp() / "me.voice");
    EXPECT_EQ(m.loadClonedVoice(env.temp() / "me.voice").audioPrompt, toFile.audioPrompt);
    writeFile(env.temp() / "plain", "x");
    EXPECT_ANY_THROW(m.cloneVoiceToFile(env.temp() / "me.wav", env.temp() / "plain" / "me.voice"));
    m.initialize();
    EXPECT_TRUE(m.isVoiceCloningAvailable());
    writeFile(env.temp() / "odd.voice", std::string(4100, '\0'));
    EXPECT_ANY_THROW(m.loadClonedVoice(env.temp() / "odd.voice"));
}

} // namespace
} // namespace corvenna
