#include "engine/asr/multilingual/multilingual_greedy_decoder.h"
#include "engine/foundation/asr_error.h"
#include "platform/task.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>
#include <limits>
#include <utility>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

constexpr std::int32_t blank = 1024;

// A frame of the tiny models carries a run of tokens in channels 0 to 11 (values 0 to 11 of a projected
// frame), 0 ending it: they decode the token after the last emitted one within the run (blank after the run's
// last), or the run's first token when the last one is not in it; 1024 is blank. A held run is one run.
std::shared_ptr<platform::neural::Model> load(const char* name) {
    return testing_support::loadTinyModel(testing_support::onnxTestModel("multilingual_decoding") / name);
}

MultilingualDecoderModels allModels() {
    return {load("decoder_joint_noencproj.mlmodelc"),
            load("decoder_joint_argmax.mlmodelc"),
            load("decoder_joint.mlmodelc"),
            load("decoder.mlmodelc"),
            load("joint.mlmodelc"),
            load("joint_noencproj_batched.mlmodelc")};
}

using Runs = std::vector<std::vector<int>>;

MultiArrayPtr encodedRuns(const Runs& runs) {
    auto array = MultiArray::make({1, 16, static_cast<std::int64_t>(runs.size())}, ElementType::Float32);
    for (std::size_t t = 0; t < runs.size(); ++t) {
        for (std::size_t k = 0; k < runs[t].size(); ++k)
            array->setValueAt({0, static_cast<std::int64_t>(k), static_cast<std::int64_t>(t)}, runs[t][k]);
    }
    return array;
}

MultiArrayPtr projectedRuns(const Runs& runs) {
    auto array = MultiArray::make({1, static_cast<std::int64_t>(runs.size()), 640}, ElementType::Float32);
    for (std::size_t t = 0; t < runs.size(); ++t) {
        for (std::size_t k = 0; k < runs[t].size(); ++k)
            array->setValueAt({0, static_cast<std::int64_t>(t), static_cast<std::int64_t>(k)}, runs[t][k]);
    }
    return array;
}

// Frames of one token each.
Runs singles(const std::vector<int>& codes) {
    Runs runs;
    for (const int code : codes)
        runs.push_back({code});
    return runs;
}

MultiArrayPtr encodedFrames(const std::vector<int>& codes) {
    return encodedRuns(singles(codes));
}

MultiArrayPtr projectedFrames(const std::vector<int>& codes) {
    return projectedRuns(singles(codes));
}

MultilingualDecoderState freshState() {
    return {blank, MultiArray::make({2, 1, 640}, ElementType::Float32),
            MultiArray::make({2, 1, 640}, ElementType::Float32)};
}

struct Emitted {
    std::vector<std::int64_t> tokens;
    std::vector<std::int64_t> frames;
    MultilingualGreedyDecoder::EmitCallback callback() {
        return [this](std::int64_t token, std::int64_t frame) {
            tokens.push_back(token);
            frames.push_back(frame);
        };
    }
};

TEST(MultilingualGreedyDecoder, EveryPathDecodesTheChunk) {
    const auto all = allModels();
    const auto encoded = encodedRuns({{5, 105}, {5, 105}, {blank}, {7}, {7}, {3}});
    const auto projected = projectedRuns({{9}, {blank}, {blank}, {8, 108, 208}, {11}, {11}});
    struct Case {
        const char* name;
        MultilingualDecoderModels models;
        bool withProjection;
        std::vector<std::int64_t> tokens;
        std::vector<std::int64_t> frames;
    };
    const std::vector<Case> cases{
        {"B3+B1 on the projected frames", all, true, {9, 8, 108, 208, 11}, {0, 3, 3, 3, 4}},
        {"B3 without a projection falls to B2", all, false, {5, 105, 7, 3}, {0, 0, 3, 5}},
        {"B2",
         {nullptr, all.decoderJointArgmax, nullptr, nullptr, nullptr, nullptr},
         true,
         {5, 105, 7, 3},
         {0, 0, 3, 5}},
        {"B1",
         {nullptr, nullptr, all.decoderJoint, all.decoder, all.joint, nullptr},
         true,
         {5, 105, 7, 3},
         {0, 0, 3, 5}},
        {"bare pair",
         {nullptr, nullptr, nullptr, all.decoder, all.joint, nullptr},
         true,
         {5, 105, 7, 3},
         {0, 0, 3, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Emitted emitted;
        const auto start = freshState();
        const auto result = MultilingualGreedyDecoder::decode(c.models, *encoded,
                                                              c.withProjection ? projected.get() : nullptr,
                                                              start, blank, emitted.callback());
        EXPECT_EQ(result.newTokens, c.tokens);
        EXPECT_EQ(emitted.tokens, c.tokens);
        EXPECT_EQ(emitted.frames, c.frames);
        EXPECT_EQ(result.state.token, c.tokens.back());
        EXPECT_EQ(start.token, blank);
    }
}

TEST(MultilingualGreedyDecoder, StepOutputsGoIntoTheStreamsArraysAndStatesIntoNewOnes) {
    const auto all = allModels();
    const auto encoded = encodedFrames({5, 5, blank, 7, 7, 3, blank, blank, blank, 9});
    const auto projected = projectedFrames({5, 5, blank, 7, 7, 3, blank, blank, blank, 9});
    const auto options = MultilingualStepPredictionOptions::of(all);
    for (const auto* state : {"h_out", "c_out"})
        EXPECT_FALSE(options.decoder.outputBackings.contains(state)) << state;
    struct Case {
        const char* name;
        MultilingualDecoderModels models;
        bool speculative;
        std::vector<std::pair<const platform::neural::PredictionOptions*, const char*>> written;
    };
    const std::vector<Case> cases{
        {"B3+B1", all, false, {{&options.decoderJointNoEncProj, "logits"}}},
        {"B2",
         {nullptr, all.decoderJointArgmax, nullptr, nullptr, nullptr, nullptr},
         false,
         {{&options.decoderJointArgmax, "token_id"}}},
        {"B1",
         {nullptr, nullptr, all.decoderJoint, nullptr, nullptr, nullptr},
         false,
         {{&options.decoderJoint, "logits"}}},
        {"bare pair",
         {nullptr, nullptr, nullptr, all.decoder, all.joint, nullptr},
         false,
         {{&options.decoder, "decoder_out"}, {&options.joint, "logits"}}},
        {"speculative",
         {nullptr, nullptr, nullptr, all.decoder, all.joint, all.jointNoEncProjBatched},
         true,
         {{&options.jointNoEncProjBatched, "logits"}, {&options.joint, "logits"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [modelOptions, output] : c.written)
            platform::neural::fill(*modelOptions->outputBackings.at(output), 0.0);
        const MultilingualGreedyDecoder::Options decodeOptions{nullptr, false, &options};
        const auto result =
            c.speculative
                ? MultilingualGreedyDecoder::decodeSpeculative(c.models, *encoded, *projected, freshState(),
                                                               blank, nullptr, {}, decodeOptions)
                : MultilingualGreedyDecoder::decode(c.models, *encoded, projected.get(), freshState(), blank,
                                                    nullptr, {}, decodeOptions);
        EXPECT_EQ(result.newTokens, (std::vector<std::int64_t>{5, 7, 3, 9}));
        for (const auto& [modelOptions, output] : c.written) {
            const auto& backing = *modelOptions->outputBackings.at(output);
            bool written = false;
            for (std::int64_t i = 0; i < backing.count() && !written; ++i)
                written = backing.value(i) != 0;
            EXPECT_TRUE(written) << output;
            EXPECT_FALSE(result.state.h->sharesBufferWith(backing)) << output;
        }
    }
}

TEST(MultilingualGreedyDecoder, TheLastTokenRunsOnIntoTheNextChunk) {
    const auto models = allModels();
    const auto first =
        MultilingualGreedyDecoder::decode(models, *encodedFrames({5, 8}), nullptr, freshState(), blank, {});
    // A token held across the chunk edge is one token.
    const auto second =
        MultilingualGreedyDecoder::decode(models, *encodedFrames({8, 8, 6}), nullptr, first.state, blank, {});
    EXPECT_EQ(first.newTokens, (std::vector<std::int64_t>{5, 8}));
    EXPECT_EQ(second.newTokens, (std::vector<std::int64_t>{6}));
}

TEST(MultilingualGreedyDecoder, AChunkWithoutFramesDecodesNothing) {
    const auto start = freshState();
    const auto result = MultilingualGreedyDecoder::decode({}, *encodedFrames({}), nullptr, start, blank, {});
    EXPECT_TRUE(result.newTokens.empty());
    EXPECT_EQ(result.state.h, start.h);
}

TEST(MultilingualGreedyDecoder, RefusesWhatTheLoopCannotUse) {
    const auto all = allModels();
    struct Case {
        const char* name;
        MultilingualDecoderModels models;
        MultiArrayPtr encoded;
        MultiArrayPtr projected;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no path",
         {nullptr, nullptr, nullptr, all.decoder, nullptr, nullptr},
         encodedFrames({5}),
         nullptr,
         "ASR processing failed: No decode path: need a fused decoder_joint (B1/B3/B2) or bare "
         "decoder+joint"},
        {"projection not 640 wide", all, encodedFrames({5}),
         MultiArray::make({1, 1, 320}, ElementType::Float32),
         "ASR processing failed: Expected a projected encoder output of shape [1, 1, 640], got [1, 1, 320]"},
        {"projection of other frames", all, encodedFrames({5, 6}), projectedFrames({5}),
         "ASR processing failed: Expected a projected encoder output of shape [1, 2, 640], got [1, 1, 640]"},
        {"encoder output of two axes", all, MultiArray::make({16, 2}, ElementType::Float32), nullptr,
         "ASR processing failed: Expected an encoder output of shape [1, D, T], got [16, 2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            MultilingualGreedyDecoder::decode(c.models, *c.encoded, c.projected.get(), freshState(), blank,
                                              {});
            ADD_FAILURE() << "no error";
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(MultilingualGreedyDecoder, StopsWhenCancelledAndLeavesTheStartState) {
    std::stop_source source;
    Emitted emitted;
    auto callback = [&](std::int64_t token, std::int64_t frame) {
        emitted.tokens.push_back(token);
        emitted.frames.push_back(frame);
        source.request_stop();
    };
    const auto start = freshState();
    EXPECT_THROW(MultilingualGreedyDecoder::decode(allModels(), *encodedFrames({5, 6, 7}), nullptr, start,
                                                   blank, callback, source.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(emitted.tokens, (std::vector<std::int64_t>{5}));
    EXPECT_EQ(start.token, blank);
}

// 20 frames, K = 8: a token at frame 0; a run of three at frame 7 and a token on the frame after it; a run of
// eleven at frame 10 of which ten are heard there (the hit and nine drained) and the eleventh on the frame
// after, as the run is held; a token at frame 12 held over frame 13; blank frames to the end.
const Runs speculativeScript{{5},
                             {blank},
                             {blank},
                             {blank},
                             {blank},
                             {blank},
                             {blank},
                             {3, 103, 203},
                             {9},
                             {blank},
                             {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40},
                             {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40},
                             {4},
                             {4},
                             {blank},
                             {blank},
                             {blank},
                             {blank},
                             {blank},
                             {blank}};

TEST(MultilingualGreedyDecoder, SpeculativeDecodingAgreesWithFrameByFrameOnEveryDrainPath) {
    const auto all = allModels();
    const auto encoded = encodedRuns(speculativeScript);
    const auto projected = projectedRuns(speculativeScript);
    const std::vector<std::int64_t> tokens{5, 3, 103, 203, 9, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 4};
    const std::vector<std::int64_t> frames{0, 7, 7, 7, 8, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 12};
    Emitted frameByFrame;
    const auto byFrame = MultilingualGreedyDecoder::decode(all, *encoded, projected.get(), freshState(),
                                                           blank, frameByFrame.callback());
    EXPECT_EQ(byFrame.newTokens, tokens);
    EXPECT_EQ(frameByFrame.frames, frames);
    struct Case {
        const char* name;
        MultilingualDecoderModels models;
    };
    const std::vector<Case> cases{
        {"B3+B1", all},
        {"B2", {nullptr, all.decoderJointArgmax, nullptr, all.decoder, nullptr, all.jointNoEncProjBatched}},
        {"B1", {nullptr, nullptr, all.decoderJoint, all.decoder, nullptr, all.jointNoEncProjBatched}},
        {"bare pair", {nullptr, nullptr, nullptr, all.decoder, all.joint, all.jointNoEncProjBatched}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Emitted emitted;
        const auto result = MultilingualGreedyDecoder::decodeSpeculative(
            c.models, *encoded, *projected, freshState(), blank, emitted.callback());
        EXPECT_EQ(result.newTokens, tokens);
        EXPECT_EQ(emitted.tokens, tokens);
        EXPECT_EQ(emitted.frames, frames);
        EXPECT_EQ(result.state.token, 4);
        // Windows from 0 (hit at 0), 1 (hit at 7), 8 (hit at 8), 9 (hit at 10), 11 (hit at 11), 12 (hit at
        // 12), and 13 to the end, blank.
        EXPECT_EQ(result.speculative.windowsTotal, 7);
        EXPECT_EQ(result.speculative.windowsAllBlank, 1);
        EXPECT_EQ(result.speculative.windowsHitNonBlank, 6);
    }
}

TEST(MultilingualGreedyDecoder, SpeculativeDecodingPassesBlankWindowsWhole) {
    const std::vector<int> silence(17, blank);
    const auto result = MultilingualGreedyDecoder::decodeSpeculative(
        allModels(), *encodedFrames(silence), *projectedFrames(silence), freshState(), blank, {});
    EXPECT_TRUE(result.newTokens.empty());
    EXPECT_EQ(result.state.token, blank);
    EXPECT_EQ(result.speculative.windowsTotal, 3);
    EXPECT_EQ(result.speculative.windowsAllBlank, 3);
}

TEST(MultilingualGreedyDecoder, SpeculativeDecodingNeedsTheBatchedJointAndTheDecoder) {
    auto models = allModels();
    models.jointNoEncProjBatched = nullptr;
    EXPECT_THROW(MultilingualGreedyDecoder::decodeSpeculative(models, *encodedFrames({5}),
                                                              *projectedFrames({5}), freshState(), blank, {}),
                 ASRError);
}

TEST(MultilingualGreedyDecoder, SelectsTheBlankForARowWithNothingAboveTheLowestFloat) {
    auto logits = MultiArray::make({1, 2, 1, 3}, ElementType::Float16);
    platform::neural::fill(*logits, -70000.0);
    logits->setValueAt({0, 1, 0, 2}, 1.0);
    EXPECT_EQ(MultilingualGreedyDecoder::selectRowToken(*logits, 0, 1), 1);
    EXPECT_EQ(MultilingualGreedyDecoder::selectRowToken(*logits, 1, 1), 2);
}

TEST(MultilingualGreedyDecoder, SelectsTheFirstLargestLogit) {
    auto logits = MultiArray::make({1, 1, 1, 4}, ElementType::Float32);
    for (int i = 0; i < 4; ++i)
        logits->setValue(i, std::vector<double>{-2, 3, 3, 1}[static_cast<std::size_t>(i)]);
    EXPECT_EQ(MultilingualGreedyDecoder::selectToken(*logits), 1);
}

TEST(MultilingualGreedyDecoder, SelectsTheFirstLargestLogitInEveryLayout) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> values;
        std::int32_t expected;
    };
    std::vector<double> longRow(13088, -1.0);
    longRow[9000] = 2.0;
    longRow[12000] = 2.0;
    const std::vector<Case> cases{
        {"first of equals", {-2, 3, 3, 1}, 1},     {"last", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9},
        {"a NaN never wins", {nan, 1, 2, nan}, 2}, {"all NaN", {nan, nan, nan}, 0},
        {"minus infinity only", {-inf, -inf}, 0},  {"infinity", {1, inf, inf}, 1},
        {"a whole vocabulary", longRow, 9000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<std::int64_t>(c.values.size());
        auto contiguous = MultiArray::make({1, 1, 1, n}, ElementType::Float32);
        auto half = MultiArray::make({1, 1, 1, n}, ElementType::Float16);
        // Every second element of a buffer twice as long.
        auto storage = MultiArray::make({2 * n}, ElementType::Float32);
        auto strided = MultiArray::view(*storage, 0, {n}, {2});
        for (std::int64_t i = 0; i < n; ++i) {
            contiguous->setValue(i, c.values[static_cast<std::size_t>(i)]);
            half->setValue(i, c.values[static_cast<std::size_t>(i)]);
            strided->setValue(i, c.values[static_cast<std::size_t>(i)]);
            storage->setValue(2 * i + 1, 100.0); // between the elements: never read
        }
        EXPECT_FALSE(strided->isContiguous());
        EXPECT_EQ(MultilingualGreedyDecoder::selectToken(*contiguous), c.expected);
        EXPECT_EQ(MultilingualGreedyDecoder::selectToken(*strided), c.expected);
        if (c.values.size() < 100) { // Float16 holds these values exactly
            EXPECT_EQ(MultilingualGreedyDecoder::selectToken(*half), c.expected);
        }
    }
    EXPECT_THROW(MultilingualGreedyDecoder::selectToken(*MultiArray::make({0}, ElementType::Float32)),
                 ASRError);
}

} // namespace
} // namespace corvenna

namespace corvenna {
namespace {

// The bias of the term "w20" over a vocabulary of pieces "▁w<id>": its bonus of 4.5 beats the tiny joints'
// logit distance of 1 between tokens 20 and 21.
std::unique_ptr<NemotronVocabularyBias> biasTowards20() {
    std::unordered_map<std::int64_t, std::string> pieces;
    for (std::int64_t id = 0; id < 1024; ++id)
        pieces.emplace(id, "\u2581w" + std::to_string(id));
    return NemotronVocabularyBias::make({{"w20", std::nullopt, std::nullopt}}, pieces);
}

TEST(MultilingualGreedyDecoder, ABiasPassesOverTheArgmaxModelWhenALogitsPathExists) {
    const auto all = allModels();
    const auto encoded = encodedFrames({21, blank});
    const auto projected = projectedFrames({21, blank});
    const MultilingualDecoderModels argmaxAndB1{
        nullptr, all.decoderJointArgmax, all.decoderJoint, nullptr, nullptr, nullptr};
    const MultilingualDecoderModels argmaxAlone{nullptr, all.decoderJointArgmax, nullptr, nullptr, nullptr,
                                                nullptr};
    const MultilingualDecoderModels argmaxAndPair{
        nullptr, all.decoderJointArgmax, nullptr, all.decoder, all.joint, nullptr};
    struct Case {
        const char* name;
        MultilingualDecoderModels models;
        bool biased;
        bool speculative;
        std::int64_t token;
    };
    const std::vector<Case> cases{
        {"argmax and B1, no bias: B2", argmaxAndB1, false, false, 21},
        {"argmax and B1, bias: B1", argmaxAndB1, true, false, 20},
        {"argmax and the bare pair, bias: the pair", argmaxAndPair, true, false, 20},
        {"argmax alone, bias: B2 unbiased", argmaxAlone, true, false, 21},
        {"speculative rows, bias", all, true, true, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bias = biasTowards20();
        ASSERT_TRUE(bias);
        MultilingualGreedyDecoder::Options options;
        options.bias = c.biased ? bias.get() : nullptr;
        const auto result =
            c.speculative ? MultilingualGreedyDecoder::decodeSpeculative(c.models, *encoded, *projected,
                                                                         freshState(), blank, {}, {}, options)
                          : MultilingualGreedyDecoder::decode(c.models, *encoded, nullptr, freshState(),
                                                              blank, {}, {}, options);
        ASSERT_FALSE(result.newTokens.empty());
        for (const auto token : result.newTokens)
            EXPECT_EQ(token, c.token);
    }
}

TEST(MultilingualGreedyDecoder, FreshTokenArraysDecodeTheSame) {
    const auto all = allModels();
    const auto encoded = encodedFrames({5, 5, blank, 7, 7, 3});
    const auto projected = projectedFrames({5, blank, blank, 7, 7, 3});
    for (const bool speculative : {false, true}) {
        SCOPED_TRACE(speculative);
        std::vector<std::vector<std::int64_t>> tokens;
        for (const bool fresh : {false, true}) {
            MultilingualGreedyDecoder::Options options;
            options.freshTokenArrays = fresh;
            tokens.push_back(speculative
                                 ? MultilingualGreedyDecoder::decodeSpeculative(
                                       all, *encoded, *projected, freshState(), blank, {}, {}, options)
                                       .newTokens
                                 : MultilingualGreedyDecoder::decode(all, *encoded, nullptr, freshState(),
                                                                     blank, {}, {}, options)
                                       .newTokens);
        }
        EXPECT_EQ(tokens[0], (std::vector<std::int64_t>{5, 7, 3}));
        EXPECT_EQ(tokens[1], tokens[0]);
    }
}

} // namespace
} // namespace corvenna
