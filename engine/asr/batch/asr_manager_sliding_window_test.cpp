#include "engine/asr/batch/asr_manager.h"
#include "testing/log_recorder.h"
#include "testing/scripted_parakeet.h"
#include "testing/tdt_script.h"
#include "testing/temp_dir.h"
#include "testing/tiny_parakeet.h"

#include <gtest/gtest.h>
#include <map>

namespace corvenna {
namespace {

using testing_support::ScriptedJointDecision;
using testing_support::ScriptedJointInput;

// A scripted v3 set whose joint decides the tokens of a table by window frame.
class SlidingWindowTest : public ::testing::Test {
protected:
    testing_support::TempDir temp;
    std::map<std::int64_t, std::int64_t> table;
    testing_support::ScriptedParakeet set{
        temp.path(),
        [this](const ScriptedJointInput& input) {
            const auto found = table.find(input.frame);
            return ScriptedJointDecision{found == table.end() ? 8192 : found->second, 0.9f, 1};
        },
        {.recordInputs = true},
        vocabulary()};
    std::unique_ptr<AsrManager> manager = std::make_unique<AsrManager>(ASRConfig::defaults(), set.models());
    TdtDecoderState state = TdtDecoderState::make(2);
    std::vector<float> window = std::vector<float>(160000, 0.0f);

    // Word-initial pieces "▁t<id>", a full stop at 7883, and continuation pieces at 50 to 53.
    static TokenVocabulary vocabulary() {
        auto pieces = testing_support::ScriptedParakeet::defaultVocabulary(AsrModelVersion::v3);
        pieces[7883] = ".";
        for (const std::int64_t id : {50, 51, 52, 53})
            pieces[id] = "c" + std::to_string(id);
        return pieces;
    }

    AsrManager::ChunkTranscription run(const std::vector<std::int64_t>& previous,
                                       const std::optional<std::vector<std::int64_t>>& frames,
                                       std::int64_t offset = 0) {
        return manager->transcribeChunk(window, state, previous, frames, offset, false);
    }
};

TEST_F(SlidingWindowTest, WithoutPreviousTokensTheDecoderOutputIsReturned) {
    table = {{3, 11}, {7, 12}};
    const auto result = run({}, std::nullopt, 500);
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{11, 12}));
    EXPECT_EQ(result.timestamps, (std::vector<std::int64_t>{3, 7})); // window frames
    EXPECT_EQ(result.confidences, (std::vector<float>{0.9f, 0.9f}));
    EXPECT_EQ(result.droppedPreviousTokens, 0);
    EXPECT_EQ(result.encoderSequenceLength, 125);
    EXPECT_EQ(state.lastToken, 12); // carried
    const auto calls = set.preprocessorCalls().calls();
    EXPECT_EQ(calls[0].inputs.at("audio_signal").multiArrayValue()->shape()[1], 240000);
}

TEST_F(SlidingWindowTest, RepeatsOfThePreviousTailAreRemovedByIds) {
    table = {{3, 2}, {5, 3}, {7, 4}};
    const testing_support::LogRecorder log;
    const auto result = run({1, 2, 3}, std::nullopt);
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{4}));
    EXPECT_EQ(result.timestamps, (std::vector<std::int64_t>{7}));
    EXPECT_TRUE(log.contains("ASR", "Found exact suffix-prefix overlap of length 2"));
}

TEST_F(SlidingWindowTest, BoundedSearchRemovesARepeatAndWhatComesBeforeIt) {
    table = {{1, 20}, {3, 21}, {5, 30}, {7, 31}, {9, 40}};
    const testing_support::LogRecorder log;
    EXPECT_EQ(run({10, 11, 30, 31}, std::nullopt).tokens, (std::vector<std::int64_t>{40}));
    EXPECT_TRUE(log.contains("ASR", "Found duplicate sequence length=2 at currStart=2 (boundarySearch=20)"));
    auto fields = ASRConfig::defaults().fields();
    fields.tdtConfig.boundarySearchFrames = 2;
    manager = std::make_unique<AsrManager>(ASRConfig(fields), set.models());
    state = TdtDecoderState::make(2);
    EXPECT_EQ(run({10, 11, 30, 31}, std::nullopt).tokens, (std::vector<std::int64_t>{20, 21, 30, 31, 40}));
}

TEST_F(SlidingWindowTest, ARepeatedFullStopIsDropped) {
    table = {{3, 7883}, {5, 9}};
    const auto result = run({1, 7883}, std::nullopt);
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{9}));
    EXPECT_EQ(result.timestamps, (std::vector<std::int64_t>{5}));
}

TEST_F(SlidingWindowTest, AfterAResetRepeatsMustLieWithinTenFrames) {
    // Previous output of continuation pieces (no trailing word to reconcile) at stream frames 100 to 104; the
    // window starts at stream frame 90, so its tokens from window frame 104 - 90 - 5 = 9 on are emitted.
    table = {{20, 51}, {22, 52}, {30, 53}};
    state.lastToken = 77;
    auto result = run({50, 51, 52}, std::vector<std::int64_t>{100, 102, 104}, 90);
    EXPECT_NE(state.lastToken, 77);                            // decoded from a fresh state
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{53})); // 51 and 52 again, 8 frames off: repeats
    EXPECT_EQ(result.timestamps, (std::vector<std::int64_t>{30}));
    table = {{23, 51}, {25, 52}, {30, 53}};
    result = run({50, 51, 52}, std::vector<std::int64_t>{100, 102, 104}, 90);
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{51, 52, 53})); // 11 frames off: not repeats
}

TEST_F(SlidingWindowTest, AResetWindowThatDecodesNothing) {
    const auto result = run({1, 2}, std::vector<std::int64_t>{10, 20}, 30);
    EXPECT_TRUE(result.tokens.empty() && result.timestamps.empty() && result.confidences.empty());
    EXPECT_EQ(result.droppedPreviousTokens, 0);
}

TEST(SlidingWindows, AStreamOfOverlappingWindowsYieldsTheScriptOnce) {
    const auto& models = testing_support::tinyParakeet("v3", AsrModelVersion::v3);
    testing_support::TdtScript script(42 * 16000);
    const char* const words[] = {"\u2581cat", "\u2581sat",   "\u2581on",    "\u2581mat",   "\u2581dog",
                                 "\u2581ran", "\u2581world", "\u2581river", "\u2581stone", "\u2581green"};
    int next = 0;
    for (std::int64_t frame = 5; frame + 30 < script.frames(); frame += 23) {
        std::vector<std::int64_t> ids;
        for (int w = 0; w < 5; ++w)
            ids.push_back(testing_support::pieceId(models.vocabulary, words[next++ % std::size(words)]));
        script.sentence(frame, ids);
    }
    AsrManager manager(ASRConfig::defaults(), models);
    auto state = TdtDecoderState::make(2);
    std::vector<std::int64_t> tokens;
    std::vector<std::int64_t> frames;
    const std::int64_t hop = 10 * 16000;
    for (std::int64_t start = 0; start < static_cast<std::int64_t>(script.samples().size()); start += hop) {
        const auto end =
            std::min<std::int64_t>(start + 240000, static_cast<std::int64_t>(script.samples().size()));
        const std::span<const float> window(script.samples().data() + start,
                                            static_cast<std::size_t>(end - start));
        const auto result = manager.transcribeChunk(
            window, state, tokens, tokens.empty() ? std::nullopt : std::optional(frames), start / 1280,
            end == static_cast<std::int64_t>(script.samples().size()));
        tokens.resize(tokens.size() - static_cast<std::size_t>(result.droppedPreviousTokens));
        frames.resize(tokens.size());
        for (std::size_t i = 0; i < result.tokens.size(); ++i) {
            tokens.push_back(result.tokens[i]);
            frames.push_back(result.timestamps[i] + start / 1280);
        }
    }
    EXPECT_EQ(tokens, script.expectedTokens);
    EXPECT_EQ(frames, script.expectedFrames);
}

} // namespace
} // namespace corvenna
