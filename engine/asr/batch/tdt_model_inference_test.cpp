#include "engine/asr/batch/reusable_joint_input_provider.h"
#include "engine/asr/batch/tdt_model_inference.h"
#include "engine/foundation/ane_memory_utils.h"
#include "testing/failure_message.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using namespace platform::neural;
using testing_support::failureMessage;

MultiArrayPtr projection(const Shape& shape, ElementType type = ElementType::Float32) {
    auto array = MultiArray::make(shape, type);
    for (std::int64_t i = 0; i < array->count(); ++i)
        array->setValue(i, static_cast<double>(i % 640) + 0.5);
    return array;
}

TEST(TdtModelInference, ProjectionIsCopiedFromEitherLayoutIntoThePaddedStep) {
    const auto destination = ANEMemoryUtils::createAlignedArray({1, 640, 1}, ElementType::Float32, true);
    ASSERT_EQ(destination->strides()[1], 16);
    for (const Shape& shape : {Shape{1, 640, 1}, Shape{1, 1, 640}}) {
        fill(*destination, 0);
        const auto result = TdtModelInference::normalizeDecoderProjection(*projection(shape), destination);
        EXPECT_EQ(result, destination);
        EXPECT_EQ(destination->valueAt({0, 0, 0}), 0.5);
        EXPECT_EQ(destination->valueAt({0, 639, 0}), 639.5);
    }
    const auto made = TdtModelInference::normalizeDecoderProjection(*projection({1, 640, 1}));
    EXPECT_EQ(made->shape(), (Shape{1, 640, 1}));
    EXPECT_EQ(made->strides(), (Strides{10240, 16, 1}));
    EXPECT_EQ(made->valueAt({0, 17, 0}), 17.5);
}

TEST(TdtModelInference, ProjectionsThatDoNotFitAreRefused) {
    struct Case {
        MultiArrayPtr source;
        MultiArrayPtr destination;
        std::string message;
    };
    const Case cases[] = {
        {projection({640}), nullptr, "Invalid decoder projection rank: [640]"},
        {projection({2, 640, 1}), nullptr, "Unsupported decoder batch dimension: 2"},
        {projection({1, 640, 1}, ElementType::Float16), nullptr,
         "Unsupported decoder projection type: Float16"},
        {projection({1, 512, 1}), nullptr, "Decoder projection hidden size mismatch: [1, 512, 1]"},
        {projection({1, 640, 640}), nullptr, "Decoder projection time axis must be 1: [1, 640, 640]"},
        {projection({1, 640, 1}), MultiArray::make({1, 640, 2}, ElementType::Float32),
         "Prepared decoder step shape mismatch: 1x640x2"},
        {projection({1, 640, 1}), MultiArray::make({1, 640, 1}, ElementType::Float16),
         "Prepared decoder step shape mismatch: 1x640x1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            failureMessage([&] { TdtModelInference::normalizeDecoderProjection(*c.source, c.destination); }),
            "ASR processing failed: " + c.message);
    }
}

TEST(ReusableJointInputProvider, HandsOutItsTwoTensorsByName) {
    const auto encoderStep = MultiArray::make({1, 1024, 1}, ElementType::Float32);
    const auto decoderStep = MultiArray::make({1, 640, 1}, ElementType::Float32);
    const ReusableJointInputProvider provider(encoderStep, decoderStep);
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"decoder_step", "encoder_step"}));
    EXPECT_EQ(provider.featureValue("encoder_step")->multiArrayValue(), encoderStep);
    EXPECT_EQ(provider.featureValue("decoder_step")->multiArrayValue(), decoderStep);
    EXPECT_FALSE(provider.featureValue("joint"));
}

// A joint whose outputs the test chooses: "token_id" from encoder_step[0], and the extra outputs given.
class JointStepTest : public ::testing::Test {
protected:
    testing_support::TempDir temp;
    FeatureMap extra;
    Shape tokenShape{1, 1, 1};
    std::optional<ScriptedModelRegistration> registration;
    std::shared_ptr<Model> model;
    MultiArrayPtr encoderStep = ANEMemoryUtils::createAlignedArray({1, 1024, 1}, ElementType::Float32, true);
    MultiArrayPtr decoderStep = ANEMemoryUtils::createAlignedArray({1, 640, 1}, ElementType::Float32, true);
    MultiArrayPtr tokenId = MultiArray::make({1, 1, 1}, ElementType::Int32);
    MultiArrayPtr tokenProb = MultiArray::make({1, 1, 1}, ElementType::Float32);
    MultiArrayPtr duration = MultiArray::make({1, 1, 1}, ElementType::Int32);
    MultiArrayPtr encoderOutput = MultiArray::make({1, 1024, 4}, ElementType::Float32);

    void load() {
        static int next = 0;
        const std::string name = "joint-step-" + std::to_string(next++);
        registration.emplace(registerScriptedModel(
            name, ScriptedModel::single({}, [this](const FeatureProvider& inputs, State*) {
                auto token = MultiArray::make(tokenShape, ElementType::Int32);
                token->setValue(0, inputs.multiArray("encoder_step")->valueAt({0, 0, 0}));
                FeatureMap outputs = extra;
                outputs.insert_or_assign("token_id", token);
                if (!outputs.contains("token_prob")) {
                    auto probability = MultiArray::make({1, 1, 1}, ElementType::Float32);
                    probability->setValue(0, 0.75);
                    outputs.emplace("token_prob", probability);
                }
                if (!outputs.contains("duration"))
                    outputs.emplace("duration", MultiArray::make({1, 1, 1}, ElementType::Int32));
                return outputs;
            })));
        writeScriptedModelFolder(temp / "Joint.mlmodelc", name);
        model = Model::load(temp / "Joint.mlmodelc");
        for (std::int64_t t = 0; t < 4; ++t)
            encoderOutput->setValueAt({0, 0, t}, static_cast<double>(10 + t));
    }

    TdtJointDecision run(bool needsTopK, std::int64_t frame = 2) {
        TdtModelInference inference;
        const EncoderFrameView view(encoderOutput, 4, 1024);
        const ReusableJointInputProvider provider(encoderStep, decoderStep);
        return inference.runJointPrepared(view, frame, *decoderStep, *model, *encoderStep,
                                          encoderStep->data<float>(), encoderStep->strides()[1], provider,
                                          tokenId, tokenProb, duration, needsTopK);
    }

    static MultiArrayPtr ints(std::vector<std::int32_t> values) {
        auto array =
            MultiArray::make({1, 1, 1, static_cast<std::int64_t>(values.size())}, ElementType::Int32);
        for (std::size_t i = 0; i < values.size(); ++i)
            array->setValue(static_cast<std::int64_t>(i), values[i]);
        return array;
    }
    static MultiArrayPtr floats(std::vector<float> values) {
        auto array =
            MultiArray::make({1, 1, 1, static_cast<std::int64_t>(values.size())}, ElementType::Float32);
        for (std::size_t i = 0; i < values.size(); ++i)
            array->setValue(static_cast<std::int64_t>(i), values[i]);
        return array;
    }
};

TEST_F(JointStepTest, ReadsTheDecisionOfTheCopiedFrameThroughTheBackings) {
    load();
    const auto decision = run(false);
    EXPECT_EQ(decision.token, 12);
    EXPECT_FLOAT_EQ(decision.probability, 0.75f);
    EXPECT_EQ(decision.durationBin, 0);
    EXPECT_FALSE(decision.topKIds);
    EXPECT_EQ(tokenId->value(0), 12); // written into the backing
    EXPECT_EQ(encoderStep->valueAt({0, 0, 0}), 12);
}

TEST_F(JointStepTest, TopKIsReadOnlyWhenAskedForAndMustComeAsAPair) {
    extra = {{"top_k_ids", ints({5, 6, 7, 8})}};
    load();
    EXPECT_NO_THROW(run(false));
    EXPECT_EQ(failureMessage([&] { run(true); }), "ASR processing failed: Joint decision top-K outputs must "
                                                  "be present as a pair (top_k_ids + top_k_logits)");
}

TEST_F(JointStepTest, TopKListsOfEqualLength) {
    extra = {{"top_k_ids", ints({5, 6, 7, 8})}, {"top_k_logits", floats({1, 2, 3, 4})}};
    load();
    const auto decision = run(true);
    EXPECT_EQ(decision.topKIds, (std::vector<std::int64_t>{5, 6, 7, 8}));
    EXPECT_EQ(decision.topKLogits, (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(JointStepTest, MalformedOutputsAreRefused) {
    struct Case {
        FeatureMap extra;
        Shape tokenShape;
        std::string message;
    };
    const Case cases[] = {
        {{{"top_k_ids", ints({1, 2, 3, 4, 5})}, {"top_k_logits", floats({1, 2, 3, 4})}},
         {1, 1, 1},
         "Joint decision top-K length mismatch: 5 vs 4"},
        {{{"top_k_ids", floats({1, 2, 3, 4})}, {"top_k_logits", floats({1, 2, 3, 4})}},
         {1, 1, 1},
         "Expected Int32 for top_k_ids, got 65568"},
        {{{"top_k_ids", ints({1})}, {"top_k_logits", ints({1})}},
         {1, 1, 1},
         "Expected Float32 for top_k_logits, got 131104"},
    };
    for (const auto& c : cases) {
        extra = c.extra;
        tokenShape = c.tokenShape;
        load();
        EXPECT_EQ(failureMessage([&] { run(true); }), "ASR processing failed: " + c.message);
    }
}

TEST_F(JointStepTest, AnOutputThatDoesNotFitItsBackingIsTheRuntimesError) {
    tokenShape = {1, 1, 2};
    load();
    EXPECT_THROW(run(false), platform::neural::PredictionError);
}

TEST_F(JointStepTest, AFrameOutsideTheViewIsRefused) {
    load();
    EXPECT_EQ(failureMessage([&] { run(false, 4); }),
              "ASR processing failed: Encoder frame index out of range: 4");
}

} // namespace
} // namespace corvenna
