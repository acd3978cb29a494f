// Sessions whose models come from a model hub on 127.0.0.1 that serves the tiny sets.
#include "engine/asr/streaming/sliding_window_asr_session.h"
#include "engine/asr/streaming/streaming_eou_asr_manager.h"
#include "engine/models/model_hub.h"
#include "testing/fake_model_hub.h"
#include "testing/log_recorder.h"
#include "testing/test_models.h"
#include "testing/tiny_parakeet.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::LogRecorder;
using testing_support::readFile;

constexpr const char* kV3Repo = "Harrowmere/parakeet-tdt-gen3-coreml";
const std::vector<std::string> kV3Files{"Preprocessor.mlmodelc/model.onnx", "Encoder.mlmodelc/model.onnx",
                                        "Decoder.mlmodelc/model.onnx", "JointDecisionv3.mlmodelc/model.onnx",
                                        "parakeet_vocab.json"};
constexpr const char* kEouRepo = "Harrowmere/parakeet-eou-streaming-coreml";
const std::vector<std::string> kEouFiles{"streaming_encoder.mlmodelc/model.onnx",
                                         "decoder.mlmodelc/model.onnx", "joint_decision.mlmodelc/model.onnx",
                                         "vocab.json"};

class SlidingWindowAsrSessionTest : public ::testing::Test,
                                    protected testing_support::ModelHubTestEnvironment {
protected:
    SlidingWindowAsrSessionTest() {
        for (const auto& file : kV3Files)
            hub.addFile(kV3Repo, file, {readFile(testing_support::tinyParakeetFolder("v3") / file)});
        for (const auto& file : kEouFiles)
            hub.addFile(kEouRepo, "320ms/" + file,
                        {readFile(testing_support::onnxTestModel("streaming_eou") / "320ms" / file)});
        startHub();
    }
    ~SlidingWindowAsrSessionTest() override { ModelHub::setOfflineMode(false); }

    std::size_t downloads() { return hub.seen(std::string("/") + kV3Repo + "/resolve/main/").size(); }
};

TEST_F(SlidingWindowAsrSessionTest, OneModelLoadServesEverySource) {
    const LogRecorder log;
    SlidingWindowAsrSession session;
    const auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaults());
    EXPECT_EQ(downloads(), kV3Files.size());
    const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
    EXPECT_EQ(downloads(), kV3Files.size()); // reused
    EXPECT_NE(microphone, system);
    EXPECT_EQ(system->source(), AudioSource::system);
    EXPECT_EQ(session.activeStreams().size(), 2u);
    EXPECT_TRUE(log.contains("SlidingWindowSession", "Created new SlidingWindowAsrSession"));
    EXPECT_TRUE(log.contains("SlidingWindowSession", "ASR models loaded successfully"));
    EXPECT_TRUE(log.contains("SlidingWindowSession", "Creating new stream for source: system"));

    // The stream works: five seconds of silence decode to nothing.
    const std::vector<float> silence(80000, 0.0f);
    microphone->streamAudio({AudioFormat::monoFloat(16000), silence});
    EXPECT_EQ(microphone->finish(), "");
    EXPECT_EQ(microphone->processedChunks(), 1);
}

TEST_F(SlidingWindowAsrSessionTest, AnExistingStreamIsReturnedWhateverTheConfiguration) {
    const LogRecorder log;
    SlidingWindowAsrSession session;
    const auto first = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaults());
    const auto again =
        session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(12.0, 0.5));
    EXPECT_EQ(first, again);
    EXPECT_EQ(session.getStream(AudioSource::microphone), first);
    EXPECT_TRUE(log.contains("SlidingWindowSession",
                             "Stream already exists for source: microphone. Returning existing stream."));
}

TEST_F(SlidingWindowAsrSessionTest, AnInvalidWindowRegistersNothing) {
    SlidingWindowAsrSession session;
    try {
        session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(12.0, 0.5));
        ADD_FAILURE();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    }
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);
}

TEST_F(SlidingWindowAsrSessionTest, RemovingAndCleaningUp) {
    const LogRecorder log;
    SlidingWindowAsrSession session;
    session.removeStream(AudioSource::system);
    EXPECT_EQ(log.messages("SlidingWindowSession").size(), 1u); // only the creation line
    const auto stream = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaults());
    const auto updates = stream->transcriptionUpdates();
    session.cleanup();
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_TRUE(updates->isClosed()); // cancelled
    EXPECT_TRUE(log.contains("SlidingWindowSession", "Cancelled stream for source: system"));
    EXPECT_TRUE(log.contains("SlidingWindowASR", "SlidingWindowAsrManager cancelled"));
    EXPECT_TRUE(log.contains("SlidingWindowSession", "SlidingWindowAsrSession cleanup complete"));

    // Loaded again from the cache: nothing more is downloaded.
    hub.clearSeen();
    session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaults());
    EXPECT_EQ(downloads(), 0u);
    session.removeStream(AudioSource::system);
    EXPECT_TRUE(log.contains("SlidingWindowSession", "Removed stream for source: system"));
    EXPECT_TRUE(session.activeStreams().empty());
}

TEST_F(SlidingWindowAsrSessionTest, OfflineWithoutCachedModelsFailsAndRegistersNothing) {
    ModelHub::setOfflineMode(true);
    SlidingWindowAsrSession session;
    EXPECT_ANY_THROW(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaults()));
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_TRUE(hub.seen().empty());
    ModelHub::setOfflineMode(false);
    EXPECT_NO_THROW(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaults()));
}

TEST_F(SlidingWindowAsrSessionTest, EnginesLoadOncePerSource) {
    const LogRecorder log;
    SlidingWindowAsrSession session;
    const auto engine =
        session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::microphone);
    EXPECT_NE(dynamic_cast<StreamingEouAsrManager*>(engine.get()), nullptr);
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone), engine);
    EXPECT_TRUE(log.contains("SlidingWindowSession",
                             "Engine already exists for source: microphone. Returning existing engine."));
    EXPECT_EQ(session.getEngine(AudioSource::microphone), engine);
    session.cleanup();
    EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);
    EXPECT_TRUE(log.contains("SlidingWindowSession", "Reset engine for source: microphone"));
}

TEST_F(SlidingWindowAsrSessionTest, AnEngineThatFailsToLoadIsNotRegistered) {
    SlidingWindowAsrSession session;
    // The hub has no Nemotron set.
    EXPECT_ANY_THROW(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system));
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
}

} // namespace
} // namespace corvenna
