#include "engine/foundation/audio_wav.h"
#include "engine/models/repo.h"
#include "engine/synthesis/frontend/european/phoneme_chunker.h"
#include "engine/synthesis/styletts2/styletts2_error.h"
#include "engine/synthesis/styletts2/styletts2_manager.h"
#include "engine/synthesis/styletts2/styletts2_text_cleaner.h"
#include "platform/audio/wav_writer.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/tiny_g2p_models.h"
#include "testing/tiny_styletts2_models.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using platform::neural::ComputeUnits;
using testing_support::failureMessage;
using Ids = std::vector<std::int32_t>;

const std::string notInitialized = "StyleTTS2 manager has not been initialized. Call initialize() first.";
const std::string lexicon =
    R"({"lower": {"hi": ["h", "ˈ", "I"], "there": ["ð", "ˈ", "ɛ", "ɹ"]}, "caseSensitive": {"T": ["t", "ˈ", "i"]}})";

void writeWav(const fs::path& file, std::size_t samples, double rate) {
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i)
        audio[i] = 0.5f * std::sin(static_cast<float>(i) * 0.03f);
    const auto bytes = AudioWAV::data(audio, rate, false);
    testing_support::writeFile(file, std::string(bytes.begin(), bytes.end()));
}

// The same sine in both channels of a 16-bit stereo file, louder on the left so the mix differs from either
// side.
void writeStereoWav(const fs::path& file, std::size_t frames, int rate) {
    std::vector<float> audio(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const float sample = 0.5f * std::sin(static_cast<float>(i) * 0.03f);
        audio[2 * i] = sample;
        audio[2 * i + 1] = 0.25f * sample;
    }
    platform::audio::WavWriter writer(file, rate, 2, platform::audio::WavSampleFormat::int16);
    writer.write(audio);
    writer.close();
}

class StyleTTS2ManagerTest : public ::testing::Test {
protected:
    StyleTTS2ManagerTest() {
        testing_support::styletts2::placeModelSet(temp / "models" / "styletts2", true);
        const fs::path g2p = temp / "g2p";
        testing_support::tiny_g2p::placeOnnxEnglish(g2p, "plain");
        for (const auto& file : fs::recursive_directory_iterator(g2p))
            if (file.is_regular_file())
                hub.addFile(kokoro, fs::relative(file.path(), g2p).string(),
                            {testing_support::readFile(file.path())});
        writeWav(reference(), 24000, 24000);
        serving_ = hub.start();
        registry.emplace("REGISTRY_URL", hub.url().c_str());
        cache.emplace("XDG_CACHE_HOME", (temp / "cache").c_str());
    }

    fs::path reference() const { return temp / "reference.wav"; }
    std::unique_ptr<StyleTTS2Manager> manager() {
        return std::make_unique<StyleTTS2Manager>(temp / "models", ComputeUnits::cpuOnly);
    }
    std::unique_ptr<StyleTTS2Manager> ready() {
        hub.addFile(kokoro, "us_lexicon_cache.json", {lexicon});
        return StyleTTS2Manager::downloadAndCreate(temp / "models", ComputeUnits::cpuOnly);
    }

    const std::string kokoro{remotePath(Repo::kokoro)};
    testing_support::TempDir temp;
    testing_support::FakeModelHub hub;
    std::optional<testing_support::ScopedEnv> registry;
    std::optional<testing_support::ScopedEnv> cache;
    testing_support::LocalHttpServer::Serving serving_;
};

TEST_F(StyleTTS2ManagerTest, NothingIsSpokenBeforeInitializeOrAfterCleanup) {
    auto m = manager();
    const std::vector<std::function<void()>> calls{
        [&] { m->synthesize("hi", reference(), 0.3f, 0.7f, 1); },
        [&] { m->synthesizeIpa("hi", reference(), 0.3f, 0.7f, 1); },
        [&] {
            m->synthesizeTokens(Ids{0, 1}, reference(), 0.3f, 0.7f, 1);
        },
        [&] {
            m->synthesizeTokens(Ids{0, 1}, std::vector<float>(80, 0.0f), 1, 0.3f, 0.7f, 1);
        },
        [&] { m->referenceMel(reference()); },
    };
    for (const auto& call : calls)
        EXPECT_EQ(failureMessage(call), notInitialized);
    EXPECT_FALSE(m->isAvailable());

    hub.addFile(kokoro, "us_lexicon_cache.json", {lexicon});
    testing_support::LogRecorder log;
    m->initialize();
    EXPECT_TRUE(m->isAvailable());
    EXPECT_TRUE(log.contains("StyleTTS2Manager", "StyleTTS2 ready (compute units: cpuOnly)"));
    EXPECT_TRUE(log.contains("StyleTTS2Manager",
                             "Loaded Misaki lexicon cache: 2 lower entries, 1 case-sensitive entries"));
    const std::size_t lines = log.entries().size();
    m->initialize();
    EXPECT_EQ(log.entries().size(), lines);

    m->cleanup();
    EXPECT_FALSE(m->isAvailable());
    for (const auto& call : calls)
        EXPECT_EQ(failureMessage(call), notInitialized);
    hub.clearSeen();
    m->initialize();
    EXPECT_TRUE(hub.seen().empty()); // everything is in the cache now
    EXPECT_FALSE(m->synthesize("hi", reference(), 0.3f, 0.7f, 1).empty());
}

TEST_F(StyleTTS2ManagerTest, TextIsSpokenFromItsPhonemesWithThePadInFront) {
    auto m = ready();
    const auto mel = m->referenceMel(reference());
    EXPECT_EQ(mel.frames, 81);
    const Ids ids = StyleTTS2TextCleaner::encode("hˈaɪ , ðˈɛɹ .", true);
    const auto expected = m->synthesizeTokens(ids, mel.mel, mel.frames, 0.3f, 0.7f, 7);
    EXPECT_EQ(m->synthesize("Hi, there.", reference(), 0.3f, 0.7f, 7), expected);
    EXPECT_EQ(m->synthesizeIpa("hˈaɪ , ðˈɛɹ .", reference(), 0.3f, 0.7f, 7), expected);
    EXPECT_EQ(m->synthesizeTokens(ids, reference(), 0.3f, 0.7f, 7), expected);
    // The id entry point adds no pad: without it the first frame is another token's.
    const Ids unpadded(ids.begin() + 1, ids.end());
    EXPECT_EQ(m->synthesizeTokens(unpadded, reference(), 0.3f, 0.7f, 7),
              m->synthesizeTokens(unpadded, mel.mel, mel.frames, 0.3f, 0.7f, 7));
    EXPECT_NE(m->synthesizeTokens(unpadded, reference(), 0.3f, 0.7f, 7).size(), expected.size());
}

TEST_F(StyleTTS2ManagerTest, LongTextIsTheJoinOfItsChunks) {
    auto m = ready();
    std::string text;
    for (int i = 0; i < 45; ++i)
        text += i % 9 == 8 ? "there. " : "hi there ";
    const auto mel = m->referenceMel(reference());
    std::string phonemes;
    for (int i = 0; i < 45; ++i)
        phonemes += std::string(i > 0 ? " " : "") + (i % 9 == 8 ? "ðˈɛɹ ." : "hˈaɪ ðˈɛɹ");
    const auto chunks =
        PhonemeChunker::chunk(phonemes, 255, PhonemeChunker::defaultBoundaryPunctuation(), false);
    ASSERT_GE(chunks.size(), 2u);
    std::vector<float> expected;
    for (const std::string& chunk : chunks) {
        const auto part = m->synthesizeTokens(StyleTTS2TextCleaner::encode(chunk, true), mel.mel, mel.frames,
                                              1.0f, 1.0f, 3);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(m->synthesize(text, reference(), 1.0f, 1.0f, 3), expected);
    // The same phonemes as one IPA string are not cut, and too long for the largest bucket.
    const std::size_t count = StyleTTS2TextCleaner::encode(phonemes, true).size();
    EXPECT_EQ(failureMessage([&] { m->synthesizeIpa(phonemes, reference(), 1.0f, 1.0f, 3); }),
              "No StyleTTS2 token-axis bucket fits " + std::to_string(count) + " tokens (max bucket = 256).");
}

TEST_F(StyleTTS2ManagerTest, ReferenceAudioOfAnyRateIsResampledAndBadFilesAreNamed) {
    auto m = ready();
    struct Case {
        std::size_t samples;
        double rate;
        int frames;
    };
    const Case cases[] = {{8000, 8000, 81}, {44100, 44100, 81}, {0, 24000, 1}, {100, 24000, 1}};
    for (const Case& c : cases) {
        writeWav(temp / "other.wav", c.samples, c.rate);
        const auto mel = m->referenceMel(temp / "other.wav");
        EXPECT_NEAR(mel.frames, c.frames, 1) << c.rate;
        EXPECT_FALSE(m->synthesizeIpa("hˈaɪ", temp / "other.wav", 0.3f, 0.7f, 1).empty()) << c.rate;
    }
    // Stereo is mixed down and resampled like mono: one second still makes the 24 kHz frame count.
    for (const int rate : {8000, 24000, 44100}) {
        writeStereoWav(temp / "stereo.wav", static_cast<std::size_t>(rate), rate);
        const auto mel = m->referenceMel(temp / "stereo.wav");
        EXPECT_NEAR(mel.frames, 81, 1) << rate;
        EXPECT_EQ(mel.mel.size(), 80u * static_cast<std::size_t>(mel.frames)) << rate;
        EXPECT_FALSE(m->synthesizeIpa("hˈaɪ", temp / "stereo.wav", 0.3f, 0.7f, 1).empty()) << rate;
    }
    testing_support::writeFile(temp / "broken.wav", "RIFF....WAVEnot audio");
    const std::string message =
        failureMessage([&] { m->synthesizeIpa("hˈaɪ", temp / "broken.wav", 0.3f, 0.7f, 1); });
    EXPECT_TRUE(message.starts_with("StyleTTS2 reference audio could not be loaded: ")) << message;
    EXPECT_TRUE(failureMessage([&] {
                    m->referenceMel(temp / "absent.wav");
                }).starts_with("StyleTTS2 reference audio could not be loaded: "));
}

TEST_F(StyleTTS2ManagerTest, TheG2PFilesGoToTheSharedFolderWhateverTheManagerFolder) {
    auto m = ready();
    EXPECT_TRUE(fs::exists(temp / "cache" / "corvenna" / "Models" / "kokoro" / "G2PEncoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(temp / "models" / "kokoro"));
    EXPECT_TRUE(m->isAvailable());
}

TEST_F(StyleTTS2ManagerTest, AnUnusableLexiconLeavesTheNeuralModel) {
    hub.addFile(kokoro, "us_lexicon_cache.json", {"{not json"});
    testing_support::LogRecorder log;
    auto m = StyleTTS2Manager::downloadAndCreate(temp / "models", ComputeUnits::cpuOnly);
    EXPECT_TRUE(m->isAvailable());
    EXPECT_EQ(log.startingWith("StyleTTS2Manager", "Lexicon cache load failed (").size(), 1u);
    const auto mel = m->referenceMel(reference());
    EXPECT_EQ(
        m->synthesize("cab", reference(), 1.0f, 1.0f, 2),
        m->synthesizeTokens(StyleTTS2TextCleaner::encode("kæb", true), mel.mel, mel.frames, 1.0f, 1.0f, 2));
}

TEST_F(StyleTTS2ManagerTest, AFailedFrontEndLeavesTheManagerUnavailable) {
    auto m = manager();
    const std::string message = failureMessage([&] { m->initialize(); });
    EXPECT_TRUE(message.starts_with("StyleTTS2 download failed: us_lexicon_cache.json: ")) << message;
    EXPECT_FALSE(m->isAvailable());
    hub.addFile(kokoro, "us_lexicon_cache.json", {lexicon});
    m->initialize();
    EXPECT_TRUE(m->isAvailable());
}

TEST_F(StyleTTS2ManagerTest, TextWithoutWordsStillGivesThePadsAudio) {
    auto m = ready();
    const auto mel = m->referenceMel(reference());
    const auto speak = [&](std::string_view phonemes) {
        return m->synthesizeTokens(StyleTTS2TextCleaner::encode(phonemes, true), mel.mel, mel.frames, 0.3f,
                                   0.7f, 1);
    };
    EXPECT_EQ(m->synthesize("", reference(), 0.3f, 0.7f, 1), speak(""));
    EXPECT_EQ(m->synthesize(" \n ", reference(), 0.3f, 0.7f, 1), speak(""));
    EXPECT_EQ(m->synthesize("...", reference(), 0.3f, 0.7f, 1), speak(". . ."));
    EXPECT_EQ(m->synthesize("😀 hi 😀", reference(), 0.3f, 0.7f, 1), speak("😀 hˈaɪ 😀"));
    EXPECT_EQ(failureMessage([&] { m->synthesize("😀", reference(), 0.3f, 0.7f, 1); }),
              "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='😀')");
    // One word of 100,000 letters is longer than the neural model takes: its letters pass, nothing resolves.
    EXPECT_EQ(failureMessage([&] { m->synthesize(std::string(100000, 'q'), reference(), 0.3f, 0.7f, 1); }),
              "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='" +
                  std::string(40, 'q') + "')");
}

} // namespace
} // namespace corvenna
