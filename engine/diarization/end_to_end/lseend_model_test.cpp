#include "engine/diarization/end_to_end/lseend_error.h"
#include "engine/diarization/end_to_end/lseend_model.h"
#include "engine/models/repo.h"
#include "testing/fake_model_hub.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace neural = platform::neural;

std::filesystem::path tiny(const std::string& name) {
    return testing_support::onnxTestModel("lseend") / (name + ".mlmodelc");
}

LSEENDError::Kind kindOf(const std::function<void()>& work, std::string* message = nullptr) {
    try {
        work();
    } catch (const LSEENDError& e) {
        if (message)
            *message = e.message();
        return e.kind();
    }
    ADD_FAILURE() << "no LSEENDError";
    return LSEENDError::Kind::notInitialized;
}

TEST(LSEENDMetadata, KeysInEitherSpellingAndDerivedSizes) {
    const LSEENDModel model(tiny("Step1"), neural::ComputeUnits::cpuOnly);
    const auto& m = model.metadata();
    EXPECT_EQ(m.chunkSize, 1);
    EXPECT_EQ(m.maxSpeakers, 4);
    EXPECT_EQ(m.sampleRate, 8000);
    EXPECT_FLOAT_EQ(m.frameDurationSeconds, 0.1f);
    EXPECT_EQ(m.melFrames(), 21); // 2 × context + 1 for one frame per chunk
    EXPECT_EQ(m.nFFT(), 256);
    EXPECT_EQ(m.headDim(), 4);
    EXPECT_EQ(LSEENDModel(tiny("CamelCase"), neural::ComputeUnits::cpuOnly).metadata(), m);
    EXPECT_EQ(LSEENDMetadata::fromJson(m.toJson(), "config"), m);
    const std::pair<std::int64_t, std::int64_t> windows[] = {
        {400, 512}, {512, 512}, {513, 1024}, {1, 1}, {0, 0}};
    for (const auto& [window, fft] : windows) {
        LSEENDMetadata sized = m;
        sized.winLength = window;
        EXPECT_EQ(sized.nFFT(), fft) << window;
    }
}

TEST(LSEENDMetadata, BrokenConfigurationsAreRefused) {
    std::string message;
    EXPECT_EQ(kindOf([] { LSEENDModel(tiny("NoConfig"), neural::ComputeUnits::cpuOnly); }, &message),
              LSEENDError::Kind::initializationFailed);
    EXPECT_EQ(message, "No `config` found in model metadata");
    EXPECT_THROW(LSEENDModel(tiny("NoKernel"), neural::ComputeUnits::cpuOnly), platform::JsonDecodeError);
    EXPECT_EQ(kindOf([] { LSEENDModel(tiny("NoHeads"), neural::ComputeUnits::cpuOnly); }, &message),
              LSEENDError::Kind::initializationFailed);
    EXPECT_EQ(message, "Model metadata n_heads must lie between 1 and 1048576, not 0");
    EXPECT_EQ(kindOf([] { LSEENDModel(tiny("NegativeContext"), neural::ComputeUnits::cpuOnly); }, &message),
              LSEENDError::Kind::initializationFailed);
    EXPECT_EQ(message, "Model metadata context_size must lie between 0 and 1048576, not -3");
    EXPECT_STREQ(LSEENDError::notInitialized().what(),
                 "The operation couldn’t be completed. (Corvenna.LSEENDError error 3.)");
}

TEST(LSEENDState, CopiesAreIndependent) {
    const LSEENDModel model(tiny("Step1"), neural::ComputeUnits::cpuOnly);
    LSEENDState state(model.metadata());
    state.cnnWindow()->setValue(0, 2.0);
    auto copy = state.copy();
    EXPECT_EQ(copy.cnnWindow()->value(0), 2.0);
    state.cnnWindow()->setValue(0, 5.0);
    EXPECT_EQ(copy.cnnWindow()->value(0), 2.0);
    state.copy(copy);
    EXPECT_EQ(copy.cnnWindow()->value(0), 5.0);
    copy.reset();
    EXPECT_EQ(copy.cnnWindow()->value(0), 0.0);
    EXPECT_EQ(state.encRetKv()->shape(), (neural::Shape{1, 1, 2, 4, 4}));
    EXPECT_EQ(state.decRetKv()->shape(), (neural::Shape{1, 5, 2, 4, 4}));
    EXPECT_EQ(state.encConvCache()->shape(), (neural::Shape{1, 1, 3, 8}));
}

TEST(LSEENDInput, LoadingChunksByHand) {
    const LSEENDModel model(tiny("Step5"), neural::ComputeUnits::cpuOnly);
    LSEENDInput input(model.metadata());
    EXPECT_EQ(input.featureNames().size(), 8u);
    EXPECT_FALSE(input.featureValue("probs"));
    const std::vector<float> mel(61 * 23, 0.5f);
    std::string message;
    EXPECT_EQ(kindOf([&] { input.loadInputs(mel, std::vector<float>(4, 1.0f)); }, &message),
              LSEENDError::Kind::invalidInputSize);
    EXPECT_EQ(message, "Input size mismatch: new=4 expected=5");
    EXPECT_EQ(input.decoderMask()->value(0), 0.0);
    EXPECT_EQ(kindOf(
                  [&] {
                      input.loadInputs(std::vector<float>(10), std::vector<float>{0, 0, 0, 1, 1});
                  },
                  &message),
              LSEENDError::Kind::invalidInputSize);
    EXPECT_EQ(message, "Input size mismatch: new=10 expected=1403");
    EXPECT_EQ(input.decoderMask()->value(3), 1.0); // the mask was already copied
    input.loadInputs(mel, std::vector<float>{0, 0, 0, 1, 1});
    EXPECT_EQ(input.warmupFrames, 3);
    input.loadInputs(mel, std::vector<float>{0, 0, 0, 1, 1}, 1);
    EXPECT_EQ(input.warmupFrames, 1);
}

TEST(LSEENDModel, PredictionsSkipTheWarmUpRowsAndTheStateAdvances) {
    const LSEENDModel model(tiny("Step5"), neural::ComputeUnits::cpuOnly);
    LSEENDInput input(model.metadata());
    // Band 9/10 (slot 0) high in every row: x = 2 for every output frame.
    std::vector<float> mel(61 * 23, 0.0f);
    for (int row = 0; row < 61; ++row)
        mel[static_cast<std::size_t>(row * 23 + 9)] = mel[static_cast<std::size_t>(row * 23 + 10)] = 2.0f;
    input.loadInputs(mel, std::vector<float>{1, 1, 1, 1, 1}, 2);
    auto probs = model.predict(input);
    ASSERT_EQ(probs.size(), 12u); // (5 − 2) × 4
    // Output frames 2 … 4 see x two frames back: frame 2 sees frame 0 (x = 2), so every value is near 1.
    EXPECT_GT(probs[0], 0.99f);
    EXPECT_LT(probs[1], 0.01f);
    EXPECT_EQ(input.state().encRetScale()->value(0), 1.0);
    input.warmupFrames = 5;
    EXPECT_TRUE(model.predict(input).empty());
    EXPECT_EQ(input.state().encRetScale()->value(0), 2.0);
    // The first two output frames come from the window state: after a reset they are silent.
    input.resetState();
    input.warmupFrames = 0;
    probs = model.predict(input);
    ASSERT_EQ(probs.size(), 20u);
    EXPECT_LT(probs[0], 0.01f);
    EXPECT_LT(probs[4], 0.01f);
    EXPECT_GT(probs[8], 0.99f);
}

TEST(LSEENDModel, CachedModelsLoadWithoutNetworkAndMissingOnesDownloadOnce) {
    using ModelNames::LSEEND::StepSize;
    using ModelNames::LSEEND::Variant;
    const std::string repo(remotePath(Repo::lseendAmi));
    const std::string file = "fp16/ami/100ms/ls_eend_ami_100ms.mlmodelc/model.onnx";
    testing_support::NoProxyEnvironment noProxy;
    testing_support::ScopedEnv token{"HF_TOKEN", nullptr};
    testing_support::TempDir temp;
    testing_support::FakeModelHub hub;
    hub.addFile(repo, file, {testing_support::readFile(tiny("Step1") / "model.onnx")});
    const auto serving = hub.start();
    testing_support::ScopedEnv registry("REGISTRY_URL", hub.url().c_str());
    const auto first = LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step100ms, temp.path(),
                                                        neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(first->metadata().chunkSize, 1);
    EXPECT_TRUE(std::filesystem::exists(temp / folderName(Repo::lseendAmi) / file));
    EXPECT_EQ(hub.seen("/" + repo + "/resolve/main/" + file).size(), 1u);
    hub.clearSeen();
    LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step100ms, temp.path(),
                                     neural::ComputeUnits::cpuOnly);
    EXPECT_TRUE(hub.seen().empty());
    // A step the repository does not hold.
    EXPECT_ANY_THROW(LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step500ms, temp.path(),
                                                      neural::ComputeUnits::cpuOnly));
}

} // namespace
} // namespace corvenna
