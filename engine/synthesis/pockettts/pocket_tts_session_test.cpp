#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_model_inputs.h"
#include "engine/synthesis/pockettts/pocket_tts_session.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tiny_pocket_tts_pack.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using namespace PocketTtsSynthesizer;
using platform::neural::Model;
using Kind = PocketTtsLayerKeys::ModelKind;

std::shared_ptr<const SentencePieceTokenizer> characterTokenizer() {
    std::vector<SentencePieceProto::Piece> pieces = {{"<unk>", 0}, {"\xE2\x96\x81", -1}};
    for (const char c : std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.,!?'"))
        pieces.push_back({std::string(1, c), -1});
    return std::make_shared<SentencePieceTokenizer>(std::move(pieces));
}

// Text rows carry channel 0 = 1 and channel 1 = the token id; the begin-of-speech embedding is zero.
PocketTtsConstantsBundle textConstants() {
    PocketTtsConstantsBundle constants;
    constants.tokenizer = characterTokenizer();
    for (int r = 0; r < 64; ++r) {
        std::vector<float> row(1024, 0.0f);
        row[0] = 1;
        row[1] = static_cast<float>(r);
        constants.textEmbedTable.insert(constants.textEmbedTable.end(), row.begin(), row.end());
    }
    constants.bosEmbedding.assign(32, 0.0f);
    return constants;
}

struct Collected {
    std::vector<AudioFrame> frames;
    std::string error;
};

Collected collect(PocketTtsSession& session) {
    Collected result;
    try {
        while (auto frame = session.nextFrame())
            result.frames.push_back(std::move(*frame));
    } catch (const PocketTTSError& e) {
        result.error = e.detail();
    }
    return result;
}

std::vector<int> utterances(const Collected& run) {
    std::vector<int> indices;
    for (const auto& frame : run.frames)
        if (indices.empty() || indices.back() != frame.utteranceIndex.value_or(-1))
            indices.push_back(frame.utteranceIndex.value_or(-1));
    return indices;
}

std::optional<std::vector<float>> beginOfVoice(std::size_t count = 1024) {
    std::vector<float> values(count, 0.0f);
    values[3] = 1;
    return values;
}

class PocketTtsSessionTest : public ::testing::Test {
protected:
    static std::shared_ptr<Model> load(const std::string& name) {
        return Model::load(testing_support::onnxTestModel("pockettts/english/" + name + ".mlmodelc"));
    }

    std::unique_ptr<PocketTtsSession> session(std::int64_t voiceOffset = 0, std::uint64_t seed = 5,
                                              float temperature = 0) {
        PocketTtsSession::IOParts parts;
        PocketTtsVoiceCacheSnapshot snapshot;
        for (int i = 0; i < 6; ++i)
            snapshot.layers.push_back({{}, voiceOffset});
        parts.voiceKVSnapshot = kvCacheStateFromSnapshot(snapshot, 6, false);
        parts.constants = textConstants();
        parts.condModel = condPrefill;
        parts.condPrefillModel = condPrefill;
        parts.useCondPrefill = true;
        parts.stepModel = flowLM;
        parts.flowModel = decoder;
        parts.mimiModel = mimi;
        parts.condLayerKeys =
            PocketTtsLayerKeys::discover(condPrefill->description(), Kind::conditioner, 6, "cond_prefill");
        parts.condPrefillLayerKeys = parts.condLayerKeys;
        parts.flowlmLayerKeys =
            PocketTtsLayerKeys::discover(flowLM->description(), Kind::flowLM, 6, "flowlm_step");
        parts.mimiKeys = PocketTtsMimiKeys::discover(mimi->description());
        parts.mimiState = loadMimiInitialState(temp.path(), parts.mimiKeys);
        parts.bosEmb = createBosEmbedding(parts.constants.bosEmbedding);
        parts.temperature = temperature;
        parts.seed = seed;
        parts.language = PocketTtsLanguage::english;
        auto made = std::make_unique<PocketTtsSession>(std::move(parts));
        made->start();
        return made;
    }

    static std::shared_ptr<Model> stateFunction(const char* name) {
        platform::neural::ModelConfiguration configuration;
        configuration.functionName = name;
        return Model::load(testing_support::onnxTestModel("pockettts/english/pocket_state.mlmodelc"),
                           configuration);
    }

    // A session on the stateful model; the voice is conditioned during its first chunk.
    std::unique_ptr<PocketTtsSession>
    stateSession(PocketTtsVoiceData voice, std::uint64_t seed = 5, float temperature = 0,
                 std::optional<std::vector<float>> bosBeforeVoice = beginOfVoice()) {
        PocketTtsSession::StateParts parts;
        parts.stateModels = {stateFunction("prefill"), stateFunction("generate")};
        parts.voiceData = std::move(voice);
        parts.constants = textConstants();
        parts.constants.bosBeforeVoice = std::move(bosBeforeVoice);
        parts.mimiModel = mimi;
        parts.mimiKeys = PocketTtsMimiKeys::discover(mimi->description());
        parts.mimiState = loadMimiInitialState(temp.path(), parts.mimiKeys);
        parts.bosEmb = createBosEmbedding(parts.constants.bosEmbedding);
        parts.temperature = temperature;
        parts.seed = seed;
        parts.language = PocketTtsLanguage::english;
        auto made = std::make_unique<PocketTtsSession>(std::move(parts));
        made->start();
        return made;
    }

    testing_support::TempDir temp;
    std::shared_ptr<Model> condPrefill = load("cond_prefill"), flowLM = load("flowlm_step"),
                           decoder = load("flow_decoder_fused"), mimi = load("mimi_decoder");
};

using testing_support::pocket_tts::promptVoice;
using testing_support::pocket_tts::snapshotVoice;

std::vector<float> head(const AudioFrame& frame) {
    return {frame.samples.begin(), frame.samples.begin() + 7};
}

TEST_F(PocketTtsSessionTest, SpeaksUtterancesInOrderOnOneSignal) {
    testing_support::LogRecorder log;
    auto s = session();
    s->enqueue("Hi!");
    s->enqueue(" \n ");
    s->enqueue("Good day to you all.");
    s->finish();
    s->enqueue("Too late.");
    const auto run = collect(*s);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(utterances(run), (std::vector<int>{0, 1}));
    std::size_t second = 0;
    while (run.frames[second].utteranceIndex == 0)
        ++second;
    EXPECT_EQ(run.frames[second].frameIndex, 0);
    EXPECT_EQ(run.frames[second].chunkIndex, 0);
    EXPECT_EQ(run.frames[second].samples[0], 21); // the voice (position 0), then this text's 21 tokens only
    EXPECT_EQ(run.frames[second].samples[32], static_cast<float>(second)); // the Mimi state runs on
    const auto lines = log.messages("PocketTtsSession");
    EXPECT_EQ(lines.front(), "Session enqueued 'Hi!', 1 chunk(s)");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("Session enqueued"); }),
              2);
}

TEST_F(PocketTtsSessionTest, FinishingAnEmptySessionEndsTheFrames) {
    auto s = session();
    s->finish();
    const auto run = collect(*s);
    EXPECT_TRUE(run.frames.empty());
    EXPECT_EQ(run.error, "");
}

TEST_F(PocketTtsSessionTest, CancelStopsTheLoopAndDropsLateTexts) {
    auto s = session();
    s->enqueue(std::string(200, 'a') + " " + std::string(200, 'b'));
    ASSERT_TRUE(s->nextFrame());
    s->cancel(); // returns once the loop has ended
    s->enqueue("Hello.");
    const auto rest = collect(*s);
    EXPECT_EQ(rest.error, "");
    for (const auto& frame : rest.frames)
        EXPECT_EQ(frame.utteranceIndex, 0);
    s->cancel();
}

TEST_F(PocketTtsSessionTest, TheNoiseOfTheSeedRunsOnFromUtteranceToUtterance) {
    for (const bool stateful : {false, true}) {
        SCOPED_TRACE(stateful ? "state sessions" : "IO sessions");
        for (const std::uint64_t seed : {9u, 10u}) {
            auto s = stateful ? stateSession(snapshotVoice(2), seed, 0.7f) : session(0, seed, 0.7f);
            s->enqueue("One two.");
            s->enqueue("Three.");
            s->finish();
            const auto run = collect(*s);
            ASSERT_EQ(utterances(run), (std::vector<int>{0, 1}));
            EXPECT_EQ(testing_support::pocket_tts::frameOffTheNoise(run.frames, seed, 0.7f), std::nullopt)
                << seed;
        }
    }
}

TEST_F(PocketTtsSessionTest, SessionsDroppedBeforeTheirLoopStillEnd) {
    PocketTtsSession::IOParts parts;
    parts.voiceKVSnapshot = emptyKVCacheState(1, false);
    PocketTtsSession idle(std::move(parts));
    idle.cancel();
    EXPECT_FALSE(idle.nextFrame());
    PocketTtsSession::IOParts crowded;
    crowded.voiceKVSnapshot = emptyKVCacheState(1, false);
    crowded.voiceKVSnapshot.positions[0]->setValue(0, 511);
    EXPECT_THROW(PocketTtsSession{std::move(crowded)}, PocketTTSError);
}

TEST_F(PocketTtsSessionTest, AFailureInTheSecondUtteranceEndsTheFramesAfterTheFirst) {
    // The voice fills the cache to 480: a short text fits, a long word does not.
    auto s = session(480);
    s->enqueue("Hi.");
    s->enqueue("abcdefghijklmnop");
    s->enqueue("Hello.");
    s->finish();
    const auto run = collect(*s);
    EXPECT_TRUE(
        run.error.starts_with("PocketTTS generation exhausted the KV cache before completing the text: "
                              "conditioning ended at position "))
        << run.error;
    ASSERT_FALSE(run.frames.empty());
    EXPECT_EQ(run.frames.front().utteranceIndex, 0);
    for (const auto& frame : run.frames)
        EXPECT_LE(frame.utteranceIndex.value_or(9), 1); // the third text is never spoken
    s->enqueue("Late.");
    EXPECT_THROW(s->nextFrame(), PocketTTSError);
}

TEST_F(PocketTtsSessionTest, AStateSessionSpeaksLikeTheIOSession) {
    testing_support::LogRecorder log;
    const std::vector<std::string> texts = {"Hi!", "Good day to you all."};
    std::vector<Collected> runs;
    for (const bool stateful : {false, true}) {
        auto s = stateful ? stateSession(snapshotVoice(6)) : session(6);
        for (const auto& text : texts)
            s->enqueue(text);
        s->finish();
        runs.push_back(collect(*s));
        EXPECT_EQ(runs.back().error, "");
    }
    ASSERT_EQ(runs[0].frames.size(), runs[1].frames.size());
    for (std::size_t f = 0; f < runs[0].frames.size(); ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(head(runs[1].frames[f]), head(runs[0].frames[f]));
        EXPECT_EQ(runs[1].frames[f].utteranceIndex, runs[0].frames[f].utteranceIndex);
        EXPECT_EQ(runs[1].frames[f].frameIndex, runs[0].frames[f].frameIndex);
        EXPECT_EQ(runs[1].frames[f].samples[32], static_cast<float>(f)); // the Mimi state runs on
    }
    const auto lines = log.messages("PocketTtsSession");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Session state voice snapshot ready at position 6"), 1);
    // "Hi!" is padded to 12 tokens; end of speech comes at the step after its text rows.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Session chunk 0 (state): '        Hi!'"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "State KV prefilled to position 18"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Session chunk 0 (state) EOS at step 12"), 1);
}

TEST_F(PocketTtsSessionTest, StateSessionVoicesFromPromptsAndNothing) {
    struct Case {
        PocketTtsVoiceData voice;
        std::string line;
        float voiceRows; // sample 2 of the first frame
    };
    std::vector<Case> cases;
    cases.push_back({promptVoice(0), "Session state voice snapshot ready at position 0", 0});
    cases.push_back({promptVoice(19), "Session state voice snapshot ready at position 20", 19});
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        testing_support::LogRecorder log;
        auto s = stateSession(c.voice);
        s->enqueue("Hi.");
        s->finish();
        const auto run = collect(*s);
        EXPECT_EQ(run.error, "");
        ASSERT_FALSE(run.frames.empty());
        EXPECT_EQ(run.frames[0].samples[2], c.voiceRows);
        EXPECT_TRUE(log.contains("PocketTtsSession", c.line));
    }
}

TEST_F(PocketTtsSessionTest, StateSessionsRefuseVoicesTheyCannotCondition) {
    struct Case {
        PocketTtsVoiceData voice;
        std::optional<std::vector<float>> bosBeforeVoice;
        std::string error;
    };
    const std::vector<Case> cases = {
        {promptVoice(3), std::nullopt,
         "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack."},
        {promptVoice(3), beginOfVoice(1023), "bos_before_voice has 1023 floats, expected 1024"},
        {promptVoice(3, 2048), beginOfVoice(),
         "PocketTTS voice prompt holds 2048 values, expected 3072 for 3 frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto s = stateSession(c.voice, 5, 0, c.bosBeforeVoice);
        s->enqueue("Hi.");
        s->enqueue("Hello.");
        s->finish();
        const auto run = collect(*s);
        EXPECT_TRUE(run.frames.empty());
        EXPECT_EQ(run.error, c.error);
    }
}

TEST_F(PocketTtsSessionTest, AStateSessionOutOfCacheFailsItsChunk) {
    auto s = stateSession(snapshotVoice(480));
    s->enqueue("abcdefghijklmnop");
    s->finish();
    const auto run = collect(*s);
    EXPECT_TRUE(run.error.starts_with("PocketTTS generation exhausted the KV cache")) << run.error;
}

} // namespace
} // namespace corvenna
