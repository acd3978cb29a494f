#include "engine/foundation/audio_post_processor.h"
#include "engine/foundation/audio_wav.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_model_store.h"
#include "engine/synthesis/pockettts/pocket_tts_session.h"
#include "engine/synthesis/pockettts/pocket_tts_synthesizer.h"
#include "engine/synthesis/pockettts/pocket_tts_text_chunker.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/model_hub_environment.h"
#include "testing/tiny_pocket_tts_pack.h"

#include <functional>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace pack = testing_support::pocket_tts;
namespace S = PocketTtsSynthesizer;
using S::AudioFrame;
using testing_support::failureMessage;
using Placement = PocketTtsModelPlacement;
using Language = PocketTtsLanguage;

constexpr auto english = Language::english;
const std::string noContext = "Processing failed: PocketTtsSynthesizer requires a model store context.";

struct Collected {
    std::vector<AudioFrame> frames;
    std::string error;
};

template <class Source> Collected collect(Source& source) {
    Collected result;
    try {
        if constexpr (requires { source.nextFrame(); }) {
            while (auto frame = source.nextFrame())
                result.frames.push_back(std::move(*frame));
        } else {
            while (auto frame = source.next())
                result.frames.push_back(std::move(*frame));
        }
    } catch (const PocketTTSError& e) {
        result.error = e.detail();
    }
    return result;
}

std::vector<float> joined(const Collected& run) {
    std::vector<float> samples;
    for (const auto& frame : run.frames)
        samples.insert(samples.end(), frame.samples.begin(), frame.samples.end());
    return samples;
}

using testing_support::pocket_tts::promptVoice;

// Samples 0 to 6 of every frame: what the marking models report.
std::vector<std::vector<float>> heads(const Collected& run) {
    std::vector<std::vector<float>> frames;
    for (const auto& frame : run.frames)
        frames.emplace_back(frame.samples.begin(), frame.samples.begin() + 7);
    return frames;
}

class PocketTtsSynthesizerTest : public ::testing::Test {
protected:
    PocketTtsSynthesizerTest() { env.start(); }

    fs::path languageRoot() const { return env.temp() / "models" / "pocket-tts" / "v2.1" / "english"; }

    std::shared_ptr<PocketTtsModelStore> loadedStore(Placement placement = Placement::gpu,
                                                     pack::PackOptions options = {}) {
        if (!fs::exists(languageRoot()))
            pack::writePack(languageRoot(), options);
        auto store =
            std::make_shared<PocketTtsModelStore>(english, env.temp() / "models", PocketTtsPrecision::fp16,
                                                  placement, PocketTtsComputeUnits::defaults());
        store->loadIfNeeded();
        return store;
    }

    testing_support::ModelHubEnvironment env;
};

TEST_F(PocketTtsSynthesizerTest, EveryOperationNeedsABoundStore) {
    testing_support::LogRecorder log;
    const PocketTtsVoiceData voice = promptVoice(0);
    EXPECT_FALSE(S::currentModelStore());
    EXPECT_EQ(failureMessage([&] { S::synthesize("Hi.", "alba", 0.7f, 1, false, 512, english); }), noContext);
    EXPECT_EQ(failureMessage([&] { S::synthesizeStreaming("Hi.", "alba", 0.7f, 1, 512, english); }),
              noContext);
    EXPECT_EQ(failureMessage([&] { S::synthesizeStreaming("Hi.", voice, 0.7f, 1, 512, english); }),
              noContext);
    EXPECT_EQ(failureMessage([&] { S::makeSession(voice, 0.7f, 1, english); }), noContext);
    EXPECT_TRUE(log.messages("PocketTtsSynthesizer").empty());
    EXPECT_EQ(failureMessage([&] { S::synthesize("Hi.", voice, 0.7f, 1, false, 512, english); }), noContext);
    EXPECT_EQ(log.messages("PocketTtsSynthesizer"),
              std::vector<std::string>{"PocketTTS synthesizing with custom voice: 'Hi.'"});
}

TEST_F(PocketTtsSynthesizerTest, TheBindingLastsForTheCallAndNests) {
    auto first = loadedStore();
    auto second = std::make_shared<PocketTtsModelStore>(english, std::nullopt, PocketTtsPrecision::fp16,
                                                        Placement::gpu, PocketTtsComputeUnits::defaults());
    S::withModelStore(first, [&] {
        EXPECT_EQ(S::currentModelStore(), first);
        S::withModelStore(second, [&] { EXPECT_EQ(S::currentModelStore(), second); });
        EXPECT_EQ(S::currentModelStore(), first);
    });
    EXPECT_FALSE(S::currentModelStore());
    // A store without its models names the first thing missing.
    S::withModelStore(second, [&] {
        EXPECT_EQ(failureMessage([&] { S::synthesizeStreaming("Hi.", promptVoice(0), 0, 1, 512, english); }),
                  "Model PocketTTS constants not loaded not found");
        EXPECT_EQ(failureMessage([&] { S::synthesize("Hi.", "alba", 0, 1, false, 512, english); }),
                  "Model PocketTTS repository not loaded not found");
    });
}

TEST_F(PocketTtsSynthesizerTest, BatchSynthesisJoinsTheStreamsFrames) {
    const auto store = loadedStore();
    S::withModelStore(store, [&] {
        auto stream =
            S::synthesizeStreaming("Hello there. How are you today?", "alba", 0.7f, 3, 512, english);
        const auto streamed = collect(stream);
        EXPECT_EQ(streamed.error, "");
        ASSERT_FALSE(streamed.frames.empty());
        EXPECT_FALSE(streamed.frames[0].utteranceIndex);
        testing_support::LogRecorder log;
        const auto plain =
            S::synthesize("Hello there. How are you today?", "alba", 0.7f, 3, false, 512, english);
        EXPECT_EQ(plain.samples, joined(streamed));
        EXPECT_EQ(plain.frameCount, static_cast<int>(streamed.frames.size()));
        EXPECT_FALSE(plain.eosStep);
        EXPECT_EQ(plain.audio, AudioWAV::data(plain.samples, 24000, true));
        const auto lines = log.messages("PocketTtsSynthesizer");
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "PocketTTS synthesizing with custom voice: 'Hello there. How are you today?'");
        EXPECT_EQ(lines[1],
                  "PocketTTS streaming synthesis with custom voice: 'Hello there. How are you today?'");
        EXPECT_TRUE(lines[lines.size() - 2].starts_with("Generated " + std::to_string(plain.frameCount) +
                                                        " frames in "));
        EXPECT_TRUE(lines.back().starts_with("Audio duration: "));
        const auto deEssed =
            S::synthesize("Hello there. How are you today?", "alba", 0.7f, 3, true, 512, english);
        auto expected = plain.samples;
        AudioPostProcessor::applyTtsPostProcessing(expected, 24000, -3, false);
        EXPECT_EQ(deEssed.samples, expected);
        EXPECT_NE(deEssed.samples, plain.samples);
    });
}

TEST_F(PocketTtsSynthesizerTest, EveryFaceDrawsTheNoiseOfTheCallersSeedAcrossChunks) {
    const auto io = loadedStore();
    const auto state = loadedStore(Placement::aneState);
    const std::string text = "Hello there, my good friend. How are you today?"; // two chunks of 14 tokens
    const auto spoken = [&](const std::shared_ptr<PocketTtsSession>& session) {
        session->enqueue("Hello there.");
        session->enqueue("How are you?");
        session->finish();
        return collect(*session);
    };
    struct Face {
        const char* name;
        std::shared_ptr<PocketTtsModelStore> store;
        std::function<Collected(std::uint64_t)> run;
    };
    const Face faces[] = {
        {"stream", io,
         [&](std::uint64_t seed) {
             auto stream = S::synthesizeStreaming(text, "alba", 0.7f, seed, 14, english);
             return collect(stream);
         }},
        {"state stream", state,
         [&](std::uint64_t seed) {
             auto stream = S::synthesizeStreaming(text, "alba", 0.7f, seed, 14, english);
             return collect(stream);
         }},
        {"session", io,
         [&](std::uint64_t seed) { return spoken(S::makeSession(promptVoice(3), 0.7f, seed, english)); }},
        {"state session", state,
         [&](std::uint64_t seed) { return spoken(S::makeSession(promptVoice(3), 0.7f, seed, english)); }},
    };
    for (const auto& face : faces) {
        for (const std::uint64_t seed : {7u, 8u}) {
            SCOPED_TRACE(std::string(face.name) + " seed " + std::to_string(seed));
            S::withModelStore(face.store, [&] {
                const auto run = face.run(seed);
                ASSERT_EQ(run.error, "");
                ASSERT_GT(run.frames.back().chunkIndex + run.frames.back().utteranceIndex.value_or(0), 0);
                EXPECT_EQ(pack::frameOffTheNoise(run.frames, seed, 0.7f), std::nullopt);
            });
        }
    }
    // Without a seed, each call draws its own.
    S::withModelStore(io, [&] {
        EXPECT_NE(S::synthesize("One two three.", "alba", 0.7f, std::nullopt, false, 512, english).samples,
                  S::synthesize("One two three.", "alba", 0.7f, std::nullopt, false, 512, english).samples);
    });
}

TEST_F(PocketTtsSynthesizerTest, AStoppedBatchSynthesisReturnsWhatItHas) {
    const auto store = loadedStore();
    S::withModelStore(store, [&] {
        std::stop_source stop;
        stop.request_stop();
        const auto result =
            S::synthesize("One two three.", "alba", 0, 1, false, 512, english, stop.get_token());
        EXPECT_EQ(result.frameCount, 0);
        EXPECT_TRUE(result.samples.empty());
        EXPECT_EQ(result.audio, AudioWAV::data({}, 24000, true));
    });
}

TEST_F(PocketTtsSynthesizerTest, SessionsConditionTheVoiceOnce) {
    const auto store = loadedStore();
    S::withModelStore(store, [&] {
        testing_support::LogRecorder log;
        auto snapshot = S::makeSession(store->voiceData("alba"), 0, 7, english);
        EXPECT_EQ(snapshot->voiceCachePosition(), 4);
        auto empty = S::makeSession(promptVoice(0), 0, 7, english);
        EXPECT_EQ(empty->voiceCachePosition(), 0);
        EXPECT_EQ(empty->maxTokensPerChunk(), S::effectiveMaxTokensPerChunk(512, 0));
        auto prompt = S::makeSession(promptVoice(19), 0, 7, english);
        EXPECT_EQ(prompt->voiceCachePosition(), 20);
        EXPECT_EQ(log.startingWith("PocketTtsSynthesizer", "Session voice prefill at position "),
                  (std::vector<std::string>{"Session voice prefill at position 4",
                                            "Session voice prefill at position 0",
                                            "Session voice prefill at position 20"}));
        prompt->enqueue("Hi.");
        prompt->finish();
        const auto run = collect(*prompt);
        EXPECT_EQ(run.error, "");
        ASSERT_FALSE(run.frames.empty());
        EXPECT_EQ(run.frames[0].samples[2], 19); // the prompt's rows
        EXPECT_EQ(run.frames[0].utteranceIndex, 0);
    });
}

TEST_F(PocketTtsSynthesizerTest, APromptVoiceNeedsTheBeginOfVoiceConstant) {
    // The backfill of the missing file fails (the hub has none) and only warns.
    const auto store = loadedStore(Placement::gpu, {.bosBeforeVoice = false});
    S::withModelStore(store, [&] {
        EXPECT_EQ(failureMessage([&] { S::makeSession(promptVoice(3), 0, 7, english); }),
                  "Processing failed: PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. "
                  "Re-download the language pack to get constants_bin/bos_before_voice.bin.");
        EXPECT_NO_THROW(S::makeSession(store->voiceData("alba"), 0, 7, english));
    });
}

TEST_F(PocketTtsSynthesizerTest, TheStatefulPlacementStreamsFromASession) {
    const auto gpu = loadedStore();
    const auto state = loadedStore(Placement::aneState);
    std::vector<Collected> runs;
    for (const auto& store : {gpu, state}) {
        S::withModelStore(store, [&] {
            auto stream = S::synthesizeStreaming("Hello there.", "alba", 0, 3, 512, english);
            runs.push_back(collect(stream));
        });
        EXPECT_EQ(runs.back().error, "");
    }
    ASSERT_EQ(runs[0].frames.size(), runs[1].frames.size());
    EXPECT_EQ(heads(runs[1]), heads(runs[0]));
    for (const auto& frame : runs[1].frames)
        EXPECT_EQ(frame.utteranceIndex, 0);
    S::withModelStore(state, [&] {
        // Batch synthesis reads the session's stream like any other.
        EXPECT_EQ(S::synthesize("Hello there.", "alba", 0, 3, false, 512, english).samples, joined(runs[1]));
        auto session = S::makeSession(state->voiceData("alba"), 0, 3, english);
        EXPECT_EQ(session->maxTokensPerChunk(), S::effectiveMaxTokensPerChunk(512, 4));
        session->enqueue("Hello there.");
        session->finish();
        EXPECT_EQ(joined(collect(*session)), joined(runs[1]));
        // A voice that leaves no room for a chunk starts no session.
        PocketTtsVoiceData full;
        full.cacheSnapshot.emplace();
        for (int i = 0; i < 6; ++i)
            full.cacheSnapshot->layers.push_back({{}, 511});
        EXPECT_THROW(S::makeSession(full, 0, 3, english), PocketTTSError);
    });
}

TEST_F(PocketTtsSynthesizerTest, EveryPlacementAndPrecisionSpeaksTheSameFrames) {
    struct Case {
        Placement placement;
        PocketTtsPrecision precision;
    };
    const std::vector<Case> cases = {{Placement::gpu, PocketTtsPrecision::fp16},
                                     {Placement::gpu, PocketTtsPrecision::int8},
                                     {Placement::ane, PocketTtsPrecision::fp16},
                                     {Placement::aneState, PocketTtsPrecision::fp16}};
    std::vector<std::vector<std::vector<float>>> runs;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(platform::toString(c.placement)));
        fs::remove_all(env.temp() / "models");
        pack::writePack(languageRoot());
        const auto store = std::make_shared<PocketTtsModelStore>(
            english, env.temp() / "models", c.precision, c.placement, PocketTtsComputeUnits::defaults());
        store->loadIfNeeded();
        S::withModelStore(store, [&] {
            // A cloned voice (19 prompt rows after the begin-of-voice row), then the shipped voice's cache
            // snapshot (4 rows); two chunks each.
            std::vector<std::vector<float>> frames;
            for (const auto& voice : {promptVoice(19), store->voiceData("alba")}) {
                auto stream = S::synthesizeStreaming("Hello there, my good friend. How are you today?", voice,
                                                     0, 3, 14, english);
                const auto run = collect(stream);
                EXPECT_EQ(run.error, "");
                const auto made = heads(run);
                frames.insert(frames.end(), made.begin(), made.end());
            }
            runs.push_back(std::move(frames));
        });
    }
    ASSERT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0][0][0], 20 + runs[0][0][6]); // position: voice, begin-of-voice and text rows
    EXPECT_EQ(runs[0][0][2], 19);
    EXPECT_EQ(runs[0].back()[2], 4);
    for (const auto& frame : runs[0])
        EXPECT_EQ(frame[4], 0); // every row read in its own layer and half: keys as keys, values as values
    for (std::size_t i = 1; i < runs.size(); ++i)
        EXPECT_EQ(runs[i], runs[0]) << i;
}

TEST_F(PocketTtsSynthesizerTest, TheTwentyFourLayerPackKeepsEveryLayerApart) {
    const auto root = env.temp() / "models" / "pocket-tts" / "v2.1" / "french_24l";
    pack::writePack(root, {.layers = 24, .voicePositions = 3});
    env.hub().addFile("Harrowmere/pocket-tts-coreml", "encoder_recover_pinv.bin", {"x"});
    std::vector<std::vector<std::vector<float>>> runs;
    for (const auto placement : {Placement::gpu, Placement::aneState}) {
        const auto store = std::make_shared<PocketTtsModelStore>(Language::french24L, env.temp() / "models",
                                                                 PocketTtsPrecision::fp16, placement,
                                                                 PocketTtsComputeUnits::defaults());
        store->loadIfNeeded();
        S::withModelStore(store, [&] {
            auto stream = S::synthesizeStreaming("Bonjour.", "alba", 0, 3, 512, Language::french24L);
            const auto run = collect(stream);
            EXPECT_EQ(run.error, "");
            runs.push_back(heads(run));
        });
    }
    ASSERT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0][0][2], 3); // the voice's rows
    for (const auto& frame : runs[0])
        EXPECT_EQ(frame[4], 0); // no row carries another layer's mark
    EXPECT_EQ(runs[1], runs[0]);
}

TEST_F(PocketTtsSynthesizerTest, LeavingAStateStreamStopsItsSession) {
    const auto store = loadedStore(Placement::aneState);
    S::withModelStore(store, [&] {
        std::string longText;
        for (int i = 0; i < 20; ++i)
            longText += "Hello there, my good friend. ";
        auto stream = S::synthesizeStreaming(longText, "alba", 0, 3, 512, english);
        ASSERT_TRUE(stream.next());
    }); // dropping the stream cancels the session and waits for it
    SUCCEED();
}

TEST_F(PocketTtsSynthesizerTest, AStoreWithoutStatefulModelsStartsNoStateSession) {
    pack::writePack(languageRoot());
    const auto store = std::make_shared<PocketTtsModelStore>(
        english, env.temp() / "models", PocketTtsPrecision::fp16, Placement::aneState,
        PocketTtsComputeUnits::defaults(), PocketTtsModelStoreEnvironment{false});
    S::withModelStore(store, [&] {
        EXPECT_EQ(
            failureMessage([&] { S::makeSession(promptVoice(0), 0, 1, english); }),
            "Processing failed: PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and "
            "multifunction CoreML models).");
    });
}

} // namespace
} // namespace corvenna
