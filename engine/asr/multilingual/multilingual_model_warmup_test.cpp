#include "engine/asr/multilingual/multilingual_model_bundles.h"
#include "engine/asr/multilingual/multilingual_model_warmup.h"
#include "engine/asr/multilingual/nemotron_multilingual_streaming_config.h"
#include "engine/asr/multilingual/streaming_nemotron_multilingual_asr_manager.h"
#include "platform/error.h"
#include "platform/json.h"
#include "testing/log_recorder.h"
#include "testing/multi_array_values.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/streaming_tone_script.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>
#include <map>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::Shape;

constexpr const char* kCategory = "MultilingualWarmupTest";

std::filesystem::path setFolder() {
    return testing_support::onnxTestModel("multilingual_decoding");
}

// A model of the tiny multilingual set run through a scripted model that records each call; `fails` makes
// every prediction fail instead.
class RecordedModel {
public:
    RecordedModel(const std::string& name, const std::string& setModel, const std::filesystem::path& folder,
                  bool fails = false)
        : registration_(platform::neural::registerScriptedModel(name, wrap(setModel, fails))) {
        platform::neural::writeScriptedModelFolder(folder, name);
        model_ = platform::neural::Model::load(folder);
    }

    const std::shared_ptr<platform::neural::Model>& model() const { return model_; }
    std::vector<platform::neural::RecordedCall> calls() const { return registration_.calls(); }
    // The shape of an input of the only call.
    Shape inputShape(const std::string& input) const {
        const auto recorded = calls();
        return recorded.size() == 1 ? recorded[0].inputs.at(input).multiArrayValue()->shape() : Shape{};
    }
    double inputValue(const std::string& input, std::int64_t index = 0) const {
        return calls().at(0).inputs.at(input).multiArrayValue()->value(index);
    }

private:
    static platform::neural::ScriptedModel wrap(const std::string& setModel, bool fails) {
        auto real = testing_support::loadTinyModel(setFolder() / (setModel + ".mlmodelc"));
        return platform::neural::ScriptedModel::single(
            real->description(), [real, fails](const platform::neural::FeatureProvider& inputs, auto*) {
                if (fails)
                    throw platform::Error("scripted failure");
                return real->prediction(inputs).features();
            });
    }

    platform::neural::ScriptedModelRegistration registration_;
    std::shared_ptr<platform::neural::Model> model_;
};

// The fresh stream state of the set's metadata: zero caches with length 1, zero decoder states.
MultilingualModelWarmup::Inputs freshInputs() {
    const auto config = NemotronMultilingualStreamingConfig::fromFile(setFolder() / "metadata.json");
    const auto loop = config.chunkLoopConfig();
    MultilingualModelWarmup::Inputs inputs;
    inputs.melFeatures = config.melFeatures;
    inputs.totalMelFrames = config.totalMelFrames;
    inputs.encoderDim = config.encoderDim;
    inputs.blankIdx = loop.blankIdx;
    inputs.promptId = 2;
    auto cacheLen = MultiArray::make({1}, ElementType::Int32);
    cacheLen->data<std::int32_t>()[0] = 1;
    inputs.caches = {MultiArray::make(loop.cacheChannelShape, ElementType::Float32),
                     MultiArray::make(loop.cacheTimeShape, ElementType::Float32), cacheLen};
    const Shape state{loop.decoderLayers, 1, loop.decoderHidden};
    inputs.decoderState = {loop.blankIdx, MultiArray::make(state, ElementType::Float32),
                           MultiArray::make(state, ElementType::Float32)};
    return inputs;
}

bool allZero(const MultiArray& array) {
    const auto values = testing_support::valuesOf(array);
    return std::all_of(values.begin(), values.end(), [](double value) { return value == 0; });
}

class MultilingualModelWarmupTest : public ::testing::Test {
protected:
    testing_support::TempDir dir_;
    const AppLogger logger_{kCategory};
};

TEST_F(MultilingualModelWarmupTest, EachLoadedModelOfTheFirstDecodePathRunsOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> models;
        std::map<std::string, std::size_t> expectedCalls;
        std::set<std::string> failing;
        std::int64_t batchFrames = 8;
    };
    const std::vector<Case> cases{
        {"argmax only", {"decoder_joint_argmax"}, {{"decoder_joint_argmax", 1}}, {}},
        {"argmax before decoder_joint",
         {"decoder_joint_argmax", "decoder_joint"},
         {{"decoder_joint_argmax", 1}, {"decoder_joint", 0}},
         {}},
        {"decoder_joint before the bare pair",
         {"decoder_joint", "decoder", "joint"},
         {{"decoder_joint", 1}, {"decoder", 0}, {"joint", 0}},
         {}},
        {"bare pair with a failing decoder",
         {"decoder", "joint"},
         {{"decoder", 1}, {"joint", 1}},
         {"decoder"}},
        {"noencproj is not warmed up", {"decoder_joint_noencproj"}, {{"decoder_joint_noencproj", 0}}, {}},
        {"batched joint",
         {"decoder_joint_argmax", "decoder", "joint", "joint_noencproj_batched"},
         {{"decoder_joint_argmax", 1}, {"decoder", 0}, {"joint", 0}, {"joint_noencproj_batched", 1}},
         {}},
        {"batched joint of 4 frames",
         {"decoder", "joint", "joint_noencproj_batched_k4"},
         {{"decoder", 1}, {"joint", 1}, {"joint_noencproj_batched_k4", 1}},
         {},
         4},
        {"a failing encoder", {"decoder_joint"}, {{"decoder_joint", 1}}, {"encoder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::unique_ptr<RecordedModel>> recorded;
        const auto record = [&](const std::string& model) {
            recorded[model] = std::make_unique<RecordedModel>(
                "warmup-" + model, model, dir_ / c.name / (model + ".mlmodelc"), c.failing.contains(model));
            return recorded[model]->model();
        };
        MultilingualChunkLoop::Models models{record("encoder"), {}};
        auto& d = models.decoders;
        for (const auto& model : c.models) {
            auto loaded = record(model);
            if (model == "decoder_joint_argmax")
                d.decoderJointArgmax = loaded;
            else if (model == "decoder_joint")
                d.decoderJoint = loaded;
            else if (model == "decoder_joint_noencproj")
                d.decoderJointNoEncProj = loaded;
            else if (model == "decoder")
                d.decoder = loaded;
            else if (model == "joint")
                d.joint = loaded;
            else
                d.jointNoEncProjBatched = loaded;
        }
        auto inputs = freshInputs();
        inputs.batchFrames = c.batchFrames;
        const auto before = inputs;
        testing_support::LogRecorder log;
        EXPECT_TRUE(MultilingualModelWarmup::run(models, inputs, logger_));
        EXPECT_EQ(log.messages(kCategory), std::vector<std::string>{"Model warm-up complete"});

        const auto& encoder = *recorded.at("encoder");
        ASSERT_EQ(encoder.calls().size(), 1U);
        EXPECT_EQ(encoder.inputShape("mel"), (Shape{1, 128, 121}));
        EXPECT_EQ(encoder.inputValue("mel_length"), 121);
        EXPECT_EQ(encoder.inputValue("prompt_id"), 2);
        for (const auto& [model, count] : c.expectedCalls)
            EXPECT_EQ(recorded.at(model)->calls().size(), count) << model;
        for (const auto* fused : {"decoder_joint_argmax", "decoder_joint", "decoder"}) {
            if (c.expectedCalls.contains(fused) && c.expectedCalls.at(fused) == 1) {
                EXPECT_EQ(recorded.at(fused)->inputValue("token"), 1024) << fused; // the blank
                EXPECT_EQ(recorded.at(fused)->inputValue("token_length"), 1) << fused;
            }
        }
        for (const auto* batched : {"joint_noencproj_batched", "joint_noencproj_batched_k4"}) {
            if (recorded.contains(batched)) {
                EXPECT_EQ(recorded.at(batched)->inputShape("encoder_proj"), (Shape{1, c.batchFrames, 640}));
            }
        }

        // The stream's state was only read.
        EXPECT_EQ(inputs.caches.cacheChannel, before.caches.cacheChannel);
        EXPECT_TRUE(allZero(*inputs.caches.cacheChannel));
        EXPECT_TRUE(allZero(*inputs.caches.cacheTime));
        EXPECT_EQ(inputs.caches.cacheLen->value(0), 1);
        EXPECT_TRUE(allZero(*inputs.decoderState.h));
        EXPECT_TRUE(allZero(*inputs.decoderState.c));
    }
}

TEST_F(MultilingualModelWarmupTest, TheBatchedJointWritesIntoTheStreamsArrays) {
    const auto load = [](const char* name) {
        return testing_support::loadTinyModel(setFolder() / (std::string(name) + ".mlmodelc"));
    };
    MultilingualChunkLoop::Models models{load("encoder"), {}};
    models.decoders.decoder = load("decoder");
    models.decoders.joint = load("joint");
    models.decoders.jointNoEncProjBatched = load("joint_noencproj_batched");
    auto options =
        MultilingualModelBundles::makePredictionOptions(models.decoders.jointNoEncProjBatched.get());
    ASSERT_TRUE(options);
    auto& logits = *options->outputBackings.at("logits");
    platform::neural::fill(logits, 0.5);
    auto inputs = freshInputs();
    inputs.batchedJointOptions = &*options;
    EXPECT_TRUE(MultilingualModelWarmup::run(models, inputs, logger_));
    EXPECT_NE(logits.value(0), 0.5);
}

TEST_F(MultilingualModelWarmupTest, WithoutStreamStateNothingRuns) {
    RecordedModel encoder("warmup-stateless-encoder", "encoder", dir_ / "encoder.mlmodelc");
    RecordedModel argmax("warmup-stateless-argmax", "decoder_joint_argmax", dir_ / "argmax.mlmodelc");
    auto inputs = freshInputs();
    inputs.decoderState.c = nullptr;
    testing_support::LogRecorder log;
    MultilingualDecoderModels decoders;
    decoders.decoderJointArgmax = argmax.model();
    EXPECT_FALSE(MultilingualModelWarmup::run({encoder.model(), decoders}, inputs, logger_));
    EXPECT_TRUE(encoder.calls().empty());
    EXPECT_TRUE(argmax.calls().empty());
    EXPECT_TRUE(log.messages(kCategory).empty());
}

TEST_F(MultilingualModelWarmupTest, AFolderLoadWarmsItsModelsOnTheDefaultPromptAndASharedLoadDoesNot) {
    const auto folder = dir_ / "set";
    std::filesystem::create_directories(folder);
    std::filesystem::copy(setFolder() / "tokenizer.json", folder / "tokenizer.json");
    auto metadata = platform::parseJson(testing_support::readFile(setFolder() / "metadata.json"));
    metadata["default_prompt_id"] = 2;
    testing_support::writeFile(folder / "metadata.json", metadata.dump());
    RecordedModel encoder("warmup-load-encoder", "encoder", folder / "encoder.mlmodelc");
    RecordedModel argmax("warmup-load-argmax", "decoder_joint_argmax",
                         folder / "decoder_joint_argmax.mlmodelc");
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
    configuration.threadCount = 1;

    testing_support::LogRecorder log;
    StreamingNemotronMultilingualAsrManager manager(configuration, MultilingualChunkLoopSettings{});
    manager.loadModels(folder);
    EXPECT_EQ(encoder.calls().size(), 1U);
    EXPECT_EQ(encoder.inputValue("prompt_id"), 2);
    EXPECT_EQ(argmax.calls().size(), 1U);
    const auto messages = log.messages("NemotronMultilingualStreaming");
    const auto warmed = std::find(messages.begin(), messages.end(), "Model warm-up complete");
    ASSERT_NE(warmed, messages.end());
    ASSERT_NE(warmed + 1, messages.end());
    EXPECT_EQ(*(warmed + 1), "Nemotron multilingual models loaded successfully (1120ms chunks).");

    // The stream starts from the state the load made: a tone decodes as on a set never warmed up.
    testing_support::StreamingToneScript script(14);
    script.tone(3, 21);
    manager.setPromptId(0);
    manager.process(script.samples());
    EXPECT_EQ(manager.finish(), "w21");

    const auto shared = StreamingNemotronMultilingualAsrManager::preloadShared(folder, configuration);
    const auto encoderCalls = encoder.calls().size();
    StreamingNemotronMultilingualAsrManager stream(std::nullopt, MultilingualChunkLoopSettings{});
    stream.loadFromShared(shared);
    EXPECT_EQ(encoder.calls().size(), encoderCalls);
}

} // namespace
} // namespace corvenna
