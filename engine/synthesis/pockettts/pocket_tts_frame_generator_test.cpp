#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_frame_generator.h"
#include "engine/synthesis/pockettts/pocket_tts_model_inputs.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tiny_pocket_tts_pack.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna::PocketTtsSynthesizer {
namespace {

using platform::neural::Model;
using Kind = PocketTtsLayerKeys::ModelKind;

// One piece per character, so a text's token count is its length plus the leading word mark.
std::shared_ptr<const SentencePieceTokenizer> characterTokenizer() {
    std::vector<SentencePieceProto::Piece> pieces = {{"<unk>", 0}, {"\xE2\x96\x81", -1}};
    for (const char c : std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.,!?'"))
        pieces.push_back({std::string(1, c), -1});
    return std::make_shared<SentencePieceTokenizer>(std::move(pieces));
}

PocketTtsConstantsBundle markingConstants() {
    PocketTtsConstantsBundle constants;
    constants.tokenizer = characterTokenizer();
    for (int r = 0; r < 64; ++r) {
        std::vector<float> row(1024, 0.0f);
        row[0] = 1;
        row[1] = static_cast<float>(r);
        constants.textEmbedTable.insert(constants.textEmbedTable.end(), row.begin(), row.end());
    }
    constants.bosEmbedding.assign(32, 0.0f);
    constants.bosEmbedding[0] = 0.25f;
    constants.bosBeforeVoice = std::vector<float>(1024, 0.0f);
    (*constants.bosBeforeVoice)[3] = 1;
    return constants;
}

using testing_support::pocket_tts::promptVoice;
using testing_support::pocket_tts::snapshotVoice;

std::vector<int> ids(std::string_view text) {
    return characterTokenizer()->encode(normalizeText(text, false, PocketTtsLanguage::english).first);
}

int tokens(std::string_view text) {
    return static_cast<int>(ids(text).size());
}

struct Collected {
    std::vector<AudioFrame> frames;
    std::string error;
};

Collected collect(AudioFrameStream stream) {
    Collected result;
    try {
        while (auto frame = stream.next())
            result.frames.push_back(std::move(*frame));
    } catch (const PocketTTSError& e) {
        result.error = e.detail();
    }
    return result;
}

std::vector<float> head(const AudioFrame& frame, int count = 7) {
    return {frame.samples.begin(), frame.samples.begin() + count};
}

class PocketTtsFrameGenerator : public ::testing::Test {
protected:
    static std::shared_ptr<Model> load(const std::string& name) {
        return Model::load(testing_support::onnxTestModel("pockettts/english/" + name + ".mlmodelc"));
    }

    StreamingGenerator generator(std::vector<TextChunk> chunks, PocketTtsVoiceData voice,
                                 std::uint64_t seed = 1, float temperature = 0, bool batched = true) {
        StreamingGenerator g;
        g.constants = markingConstants();
        g.voiceData = std::move(voice);
        g.chunkCount = static_cast<int>(chunks.size());
        g.chunks = std::move(chunks);
        g.condModel = condStep;
        g.condPrefillModel = batched ? condPrefill : condStep;
        g.useCondPrefill = batched;
        g.stepModel = flowLM;
        g.flowModel = decoder;
        g.mimiModel = mimi;
        g.condLayerKeys =
            PocketTtsLayerKeys::discover(condStep->description(), Kind::conditioner, 6, "cond_step");
        if (batched)
            g.condPrefillLayerKeys = PocketTtsLayerKeys::discover(condPrefill->description(),
                                                                  Kind::conditioner, 6, "cond_prefill");
        g.flowlmLayerKeys =
            PocketTtsLayerKeys::discover(flowLM->description(), Kind::flowLM, 6, "flowlm_step");
        g.mimiKeys = PocketTtsMimiKeys::discover(mimi->description());
        g.mimiState = loadMimiInitialState(temp.path(), g.mimiKeys);
        g.bosEmb = createBosEmbedding(g.constants.bosEmbedding);
        g.rng = SeededRNG(seed);
        g.temperature = temperature;
        g.language = PocketTtsLanguage::english;
        return g;
    }

    testing_support::TempDir temp;
    std::shared_ptr<Model> condStep = load("cond_step"), condPrefill = load("cond_prefill"),
                           flowLM = load("flowlm_step"), decoder = load("flow_decoder_fused"),
                           mimi = load("mimi_decoder");
};

TEST_F(PocketTtsFrameGenerator, SpeaksEachChunkUntilTheEndOfSpeechAndItsTail) {
    const std::vector<TextChunk> chunks = {{"hello there my good friend", false}, {"Hi!", false}};
    const int first = tokens(chunks[0].text), second = tokens(chunks[1].text);
    float idSum = 0;
    for (const int id : ids(chunks[0].text))
        idSum += static_cast<float>(id);
    for (const bool batched : {true, false}) {
        SCOPED_TRACE(batched ? "batched prefill" : "one token a call");
        const auto run = collect(makeStream(generator(chunks, promptVoice(19), 1, 0, batched)));
        EXPECT_EQ(run.error, "");
        // End of speech at the step after the last text row; tails of 1 + 2 and 3 + 2 frames.
        ASSERT_EQ(run.frames.size(), static_cast<std::size_t>(first + 3 + second + 5));
        const auto& start = run.frames[0];
        EXPECT_EQ(head(start), (std::vector<float>{20.0f + first, idSum, 19, 0.25f, 0, 0, float(first)}));
        const auto& later = run.frames[4];
        EXPECT_EQ(later.frameIndex, 4);
        EXPECT_EQ(head(later)[0], 24.0f + first);
        EXPECT_EQ(head(later)[3], head(run.frames[3])[0]); // the last latent comes back
        EXPECT_EQ(head(later)[5], 4);
        const auto& next = run.frames[static_cast<std::size_t>(first + 3)];
        EXPECT_EQ(next.chunkIndex, 1);
        EXPECT_EQ(next.frameIndex, 0);
        EXPECT_EQ(next.chunkCount, 2);
        EXPECT_FALSE(next.utteranceIndex);
        EXPECT_EQ(head(next)[0], 20.0f + second);                   // a fresh cache per chunk
        EXPECT_EQ(next.samples[32], static_cast<float>(first + 3)); // the Mimi state runs on
        EXPECT_EQ(run.frames.back().samples.size(), 1920u);
    }
}

TEST_F(PocketTtsFrameGenerator, AManyTokenWordStopsAtTheEstimate) {
    const auto run = collect(
        makeStream(generator({{"Pneumonoultramicroscopicsilicovolcanoconiosis", false}}, snapshotVoice(0))));
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.frames.size(), static_cast<std::size_t>(estimateMaxFrames("x")));
}

TEST_F(PocketTtsFrameGenerator, ATailThatDoesNotFitExhaustsTheCache) {
    const std::string text = "Hi there";
    const int position = 480 + tokens(text);
    const auto run = collect(makeStream(generator({{text, false}}, snapshotVoice(480))));
    EXPECT_EQ(run.frames.size(), static_cast<std::size_t>(512 - position));
    EXPECT_EQ(run.error,
              "PocketTTS generation exhausted the KV cache before completing the text: conditioning "
              "ended at position " +
                  std::to_string(position) + ", capacity 512");
}

TEST_F(PocketTtsFrameGenerator, TheNoiseOfTheSeedRunsOnFromChunkToChunk) {
    const std::vector<TextChunk> chunks = {{"One two three.", false}, {"Four five six.", false}};
    for (const std::uint64_t seed : {42u, 43u}) {
        const auto run = collect(makeStream(generator(chunks, snapshotVoice(3), seed, 0.7f)));
        ASSERT_EQ(run.error, "");
        ASSERT_EQ(run.frames.back().chunkIndex, 1);
        EXPECT_EQ(testing_support::pocket_tts::frameOffTheNoise(run.frames, seed, 0.7f), std::nullopt)
            << seed;
    }
}

TEST_F(PocketTtsFrameGenerator, EndsOnNonFiniteLatents) {
    auto g = generator({{"Hello.", false}}, snapshotVoice(0));
    g.bosEmb = createBosEmbedding(std::vector<float>(32, std::nanf("")));
    const auto run = collect(makeStream(std::move(g)));
    EXPECT_TRUE(run.frames.empty());
    EXPECT_EQ(run.error, "PocketTTS flow_decoder_fused returned a non-finite latent in chunk 1 at step 0");
}

TEST_F(PocketTtsFrameGenerator, EmptyInputAndEarlyLeaving) {
    EXPECT_TRUE(collect(makeStream(generator({}, snapshotVoice(0)))).frames.empty());
    const auto empty = collect(makeStream(generator({{"", false}}, snapshotVoice(0))));
    EXPECT_EQ(empty.error, "");
    // Only the short-text padding is spoken: its tokens, then the tail of 3 + 2.
    EXPECT_EQ(empty.frames.size(), static_cast<std::size_t>(tokens("") + 5));
    auto stream = makeStream(generator({{std::string(300, 'a'), true}}, snapshotVoice(0)));
    EXPECT_TRUE(stream.next());
    // Dropping the stream stops the generator and waits for it.
}

} // namespace
} // namespace corvenna::PocketTtsSynthesizer
