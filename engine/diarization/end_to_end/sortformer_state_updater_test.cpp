#include "engine/diarization/end_to_end/sortformer_state_updater.h"
#include "engine/foundation/sortformer_error.h"
#include "testing/failure_message.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

constexpr std::int64_t D = 512;
constexpr std::int64_t N = 4;

// One model output for a chunk of `frames` embedding rows (first value of each row = its number) and
// predictions for the cache, FIFO and chunk rows, every speaker at `p`.
struct Output {
    std::vector<float> chunk, preds;
};

Output output(const SortformerStreamingState& state, std::int64_t frames, float p, float base = 0) {
    Output out;
    out.chunk.assign(static_cast<std::size_t>(frames * D), 0.0f);
    for (std::int64_t f = 0; f < frames; ++f)
        out.chunk[static_cast<std::size_t>(f * D)] = base + static_cast<float>(f);
    out.preds.assign(static_cast<std::size_t>((state.spkcacheLength + state.fifoLength + frames) * N), p);
    return out;
}

StreamingUpdateResult feed(const SortformerStateUpdater& updater, SortformerStreamingState& state,
                           std::int64_t leftContext, std::int64_t core, std::int64_t rightContext,
                           float p = 0.9f) {
    const auto out = output(state, leftContext + core + rightContext, p);
    return updater.streamingUpdate(state, out.chunk, out.preds, leftContext, rightContext);
}

TEST(SortformerStateUpdater, TheFifoFillsThenSpillsAnUpdatePeriod) {
    const auto& config = SortformerConfig::defaults();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    for (int i = 0; i < 6; ++i)
        feed(updater, state, i == 0 ? 0 : 1, 6, 7);
    EXPECT_EQ(state.fifoLength, 36);
    EXPECT_EQ(state.spkcacheLength, 0);
    const auto result = feed(updater, state, 1, 6, 7);
    EXPECT_EQ(result.confirmedFrameCount(), 6);
    EXPECT_EQ(result.tentativeFrameCount(), 7);
    EXPECT_EQ(state.fifoLength, 11);
    EXPECT_EQ(state.spkcacheLength, 31);
    EXPECT_EQ(state.fifo.size(), std::size_t{11 * D});
    EXPECT_EQ(state.fifoPreds->size(), std::size_t{11 * N});
    EXPECT_EQ(state.spkcache.size(), std::size_t{31 * D});
    EXPECT_FALSE(state.spkcachePreds);
}

TEST(SortformerStateUpdater, BalancedPresetSpillsAt192) {
    const auto& config = SortformerConfig::balancedV2();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    for (int i = 0; i < 31; ++i)
        feed(updater, state, 1, 6, 7);
    EXPECT_EQ(state.fifoLength, 186);
    feed(updater, state, 1, 6, 7);
    EXPECT_EQ(state.fifoLength, 192 - 144);
    EXPECT_EQ(state.spkcacheLength, 144);
}

TEST(SortformerStateUpdater, AnExcessBeyondThePeriodMovesExactlyTheExcess) {
    auto config = SortformerConfig::defaults();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    feed(updater, state, 0, 100, 0); // 100 > 40: max(31, 60) = 60 move
    EXPECT_EQ(state.spkcacheLength, 60);
    EXPECT_EQ(state.fifoLength, 40);
}

TEST(SortformerStateUpdater, TheFirstCompressionTakesTheModelsCachePredictions) {
    const auto& config = SortformerConfig::defaults();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    int updates = 0;
    while (!state.spkcachePreds) {
        feed(updater, state, updates == 0 ? 0 : 1, 6, 7);
        ++updates;
    }
    EXPECT_EQ(state.spkcacheLength, 188);
    EXPECT_EQ(state.spkcachePreds->size(), 752u);
    EXPECT_EQ(state.spkcache.size(), std::size_t{188 * D});
    // From now on every spill compresses again.
    for (int i = 0; i < 20; ++i)
        feed(updater, state, 1, 6, 7);
    EXPECT_EQ(state.spkcacheLength, 188);
    EXPECT_EQ(state.spkcachePreds->size(), 752u);
}

TEST(SortformerStateUpdater, SilentFramesMoveTheSilenceMean) {
    auto config = SortformerConfig::defaults();
    SortformerStateUpdater updater(config);
    for (const auto& [p, silent] : {std::pair{0.19f / 4, true}, std::pair{0.2f / 4, false}}) {
        SortformerStreamingState state(config);
        feed(updater, state, 0, 100, 0, p);
        EXPECT_EQ(state.silenceFrameCount, silent ? 60 : 0) << p;
        // The mean of the first values 0 … 59 of the moved rows.
        EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[0], silent ? 29.5f : 0.0f);
    }
}

TEST(SortformerStateUpdater, ASpeakerWithoutStrongFramesKeepsOnlyItsSilenceSlots) {
    auto config = SortformerConfig::defaults();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    state.spkcacheLength = 200;
    state.spkcache.assign(200 * D, 1.0f);
    state.spkcachePreds = std::vector<float>(200 * N, 0.0f);
    for (int f = 0; f < 200; ++f) {
        (*state.spkcachePreds)[static_cast<std::size_t>(f * N)] = 0.9f;     // speaker 0 everywhere
        (*state.spkcachePreds)[static_cast<std::size_t>(f * N + 1)] = 0.5f; // speaker 1 never above 0.5
    }
    state.meanSilenceEmbedding.assign(D, -1.0f);
    updater.compressSpeakerCache(state);
    ASSERT_EQ(state.spkcacheLength, 188);
    // Every speaker's three silence slots are always chosen; speaker 0's frames take the other 176 slots,
    // speakers 1–3 have nothing but silence.
    int copied = 0;
    for (int slot = 0; slot < 188; ++slot)
        copied += state.spkcache[static_cast<std::size_t>(slot * D)] == 1.0f;
    EXPECT_EQ(copied, 176);
    for (const int slot : {176, 178, 179, 187}) {
        EXPECT_EQ(state.spkcache[static_cast<std::size_t>(slot * D)], -1.0f) << slot;
        EXPECT_EQ((*state.spkcachePreds)[static_cast<std::size_t>(slot * N)], 0.0f) << slot;
    }
}

TEST(SortformerStateUpdater, ShortOutputsAreRefusedWithTheirMessages) {
    const auto& config = SortformerConfig::defaults();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    feed(updater, state, 0, 6, 7);
    feed(updater, state, 1, 6, 7); // the FIFO holds 12 frames
    const auto message = [&](std::vector<float> chunk, std::vector<float> preds) {
        return testing_support::failureMessage([&] { updater.streamingUpdate(state, chunk, preds, 1, 7); });
    };
    auto out = output(state, 14, 0.9f); // exactly N × (S + F + T) = 104 values
    EXPECT_EQ(
        message(out.chunk, std::vector<float>(out.preds.begin(), out.preds.end() - 1)),
        "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: "
        "104 > 103");
    EXPECT_EQ(message(out.chunk, std::vector<float>(72, 0.9f)),
              "Insufficient preds length: Not enough predictions for chunk in streaming update: 76 > 72");
    EXPECT_EQ(message(out.chunk, std::vector<float>(4, 0.9f)),
              "Insufficient preds length: Not enough predictions for FIFO in streaming update: 48 > 4");
    EXPECT_EQ(message(std::vector<float>(D / 2), out.preds),
              "Insufficient chunk length: Not enough chunk embeddings for streaming update: 512 > 256");
    EXPECT_EQ(state.fifoLength, 12);
    EXPECT_NO_THROW(updater.streamingUpdate(state, out.chunk, out.preds, 1, 7));
    EXPECT_EQ(state.fifoLength, 18);
}

TEST(SortformerStateUpdater, SigmoidAndScores) {
    EXPECT_EQ(SortformerStateUpdater::applySigmoid(std::vector<float>{0.0f}), std::vector<float>{0.5f});
    EXPECT_TRUE(SortformerStateUpdater::applySigmoid({}).empty());
    SortformerStateUpdater updater(SortformerConfig::defaults());
    // One speaker at 0.8, the others silent: ln(0.8) − ln(0.25) + ln 2 + ln(0.25) = ln 1.6.
    const auto scores = updater.logPredScores(std::vector<float>{0.8f, 0.0f, 0.0f, 0.0f});
    EXPECT_NEAR(scores[0], std::log(1.6f), 1e-6);
    EXPECT_NEAR(scores[1], std::log(0.25f) + std::log(2.0f) + std::log(0.25f), 1e-6);
}

} // namespace
} // namespace corvenna
