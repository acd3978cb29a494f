#include "engine/voice/vad_error.h"
#include "engine/voice/vad_manager.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::FeatureDescription;
using platform::neural::Model;
using testing_support::failureMessage;

constexpr std::size_t kBlock = 4096;

// The probe models of testing/onnx_models/silero_vad.py: vad_output is the block's first sample,
// new_hidden_state the context and the block's first 64 samples, new_cell_state hidden + cell.
std::shared_ptr<Model> probe(std::string_view name = "silero_probe") {
    return Model::load(testing_support::onnxTestModel(name), {.threadCount = 1});
}

VadManager probeManager(float threshold = 0.85f, std::string_view name = "silero_probe") {
    VadConfig config;
    config.defaultThreshold = threshold;
    return VadManager(config, probe(name));
}

std::vector<float> ramp(std::size_t count, float start = 0, float step = 1) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = start + step * static_cast<float>(i);
    return values;
}

std::vector<float> slice(const std::vector<float>& values, std::size_t from, std::size_t count) {
    return {values.begin() + static_cast<std::ptrdiff_t>(from),
            values.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

std::vector<float> concat(std::vector<float> first, const std::vector<float>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A scripted model with the detector's interface that counts its calls; probability 0.5.
class CountingModel {
public:
    CountingModel() {
        platform::neural::ModelDescription description;
        description.inputs = {FeatureDescription::multiArray("audio_input", {1, 4160}, ElementType::Float32),
                              FeatureDescription::multiArray("hidden_state", {1, 128}, ElementType::Float32),
                              FeatureDescription::multiArray("cell_state", {1, 128}, ElementType::Float32)};
        registration_.emplace(platform::neural::registerScriptedModel(
            "counting-vad-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)),
            platform::neural::ScriptedModel::single(description, [](const auto&, auto*) {
                auto probability = platform::neural::MultiArray::make({1, 1}, ElementType::Float32);
                probability->setValue(0, 0.5);
                return platform::neural::FeatureMap{
                    {"vad_output", probability},
                    {"new_hidden_state", platform::neural::MultiArray::make({1, 128}, ElementType::Float32)},
                    {"new_cell_state", platform::neural::MultiArray::make({1, 128}, ElementType::Float32)}};
            })));
        platform::neural::writeScriptedModelFolder(temp_ / "counting.mlmodelc", registration_->name());
        model_ = Model::load(temp_ / "counting.mlmodelc");
    }
    std::shared_ptr<Model> model() const { return model_; }
    std::size_t calls() const { return registration_->calls().size(); }

private:
    testing_support::TempDir temp_;
    std::optional<platform::neural::ScriptedModelRegistration> registration_;
    std::shared_ptr<Model> model_;
};

TEST(VadManager, ConfigurationAndConstants) {
    EXPECT_EQ(VadManager::sampleRate, 16000);
    EXPECT_EQ(VadManager::chunkSize, 4096);
    EXPECT_EQ(VadState::contextLength, 64);
    const auto config = VadConfig::defaults();
    EXPECT_FLOAT_EQ(config.defaultThreshold, 0.85f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_EQ(config.computeUnits, platform::neural::ComputeUnits::cpuAndNeuralEngine);
    const auto initial = VadState::initial();
    EXPECT_EQ(initial.hiddenState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(initial.cellState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(initial.context, std::vector<float>(64, 0.0f));
}

TEST(VadManager, AProvidedModelIsUsedAndLogged) {
    testing_support::LogRecorder log;
    VadConfig config;
    config.debugMode = true;
    VadManager manager(config, probe());
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.config(), config);
    EXPECT_EQ(manager.currentConfig(), config);
    EXPECT_EQ(log.messages("VadManager"), std::vector<std::string>{"VAD initialized with provided model"});
}

TEST(VadManager, ErrorDescriptions) {
    EXPECT_STREQ(VadError::modelProcessingFailed("x").what(), "Model processing failed: x");
    EXPECT_EQ(VadError::modelProcessingFailed("x").detail(), "x");
    EXPECT_STREQ(VadError::notInitialized().what(), "VAD system not initialized");
    EXPECT_STREQ(VadError::modelLoadingFailed().what(), "Failed to load VAD model");
}

TEST(VadManager, ChunkNormalisationAndContext) {
    auto manager = probeManager();
    struct Case {
        const char* name;
        std::vector<float> chunk;
        float probability;             // the block's first sample
        std::vector<float> hiddenTail; // the block's first 64 samples, after the initial context of zeros
        std::vector<float> context;    // the block's last 64 samples
    };
    const auto longer = ramp(5000, 1);
    const auto exact = ramp(4096, -2, 0.001f);
    const Case cases[] = {
        {"5000 samples use the first 4096", longer, 1, slice(longer, 0, 64), slice(longer, 4032, 64)},
        {"4096 samples are used unchanged", exact, -2, slice(exact, 0, 64), slice(exact, 4032, 64)},
        {"one sample is repeated",
         {0.25f},
         0.25f,
         std::vector<float>(64, 0.25f),
         std::vector<float>(64, 0.25f)},
        {"a short block repeats its last sample", concat(ramp(10, 1), {}), 1,
         concat(ramp(10, 1), std::vector<float>(54, 10)), std::vector<float>(64, 10)},
        {"an empty block is zeros", {}, 0, std::vector<float>(64, 0), std::vector<float>(64, 0)},
    };
    for (const auto& c : cases) {
        const auto result = manager.processChunk(c.chunk);
        EXPECT_EQ(result.probability, c.probability) << c.name;
        EXPECT_EQ(result.outputState.context, c.context) << c.name;
        EXPECT_EQ(result.outputState.hiddenState, concat(std::vector<float>(64, 0), c.hiddenTail)) << c.name;
        EXPECT_EQ(result.outputState.cellState, std::vector<float>(128, 0)) << c.name;
        EXPECT_GE(result.processingTime, 0) << c.name;
        // No state is the initial state.
        const auto again = manager.processChunk(c.chunk, VadState::initial());
        EXPECT_EQ(again.probability, result.probability) << c.name;
        EXPECT_EQ(again.outputState, result.outputState) << c.name;
    }
}

TEST(VadManager, StateValuesBeyondTheirSizesAreIgnoredAndMissingOnesAreZero) {
    auto manager = probeManager();
    const auto block = ramp(4096, 1000);
    struct Case {
        const char* name;
        VadState state;
        std::vector<float> hidden; // context (64), then the block's first 64 samples
        std::vector<float> cell;   // hidden + cell
    };
    const Case cases[] = {
        {"full state",
         {ramp(128, 1), ramp(128, 500), ramp(64, -64)},
         concat(ramp(64, -64), slice(block, 0, 64)),
         [] {
             std::vector<float> sum(128);
             for (std::size_t i = 0; i < 128; ++i)
                 sum[i] = static_cast<float>(i + 1) + static_cast<float>(500 + i);
             return sum;
         }()},
        {"short state",
         {ramp(10, 1), ramp(5, 100), ramp(3, 7)},
         concat(concat(ramp(3, 7), std::vector<float>(61, 0)), slice(block, 0, 64)),
         [] {
             std::vector<float> sum(128, 0);
             for (std::size_t i = 0; i < 10; ++i)
                 sum[i] = static_cast<float>(i + 1) + (i < 5 ? static_cast<float>(100 + i) : 0);
             return sum;
         }()},
        {"long state",
         {ramp(200, 1), ramp(300, 0, 0), ramp(100, 3)},
         concat(ramp(64, 3), slice(block, 0, 64)),
         ramp(128, 1)},
    };
    for (const auto& c : cases) {
        const auto result = manager.processChunk(block, c.state);
        EXPECT_EQ(result.outputState.hiddenState, c.hidden) << c.name;
        EXPECT_EQ(result.outputState.cellState, c.cell) << c.name;
        EXPECT_EQ(result.outputState.context, slice(block, 4032, 64)) << c.name;
    }
}

TEST(VadManager, VoiceActiveFromTheThresholdOn) {
    auto manager = probeManager(0.5f);
    EXPECT_TRUE(manager.processChunk(std::vector<float>(4096, 0.5f)).isVoiceActive);
    EXPECT_FALSE(manager.processChunk(std::vector<float>(4096, 0.49f)).isVoiceActive);
    EXPECT_TRUE(manager.processChunk(std::vector<float>(4096, 0.9f)).isVoiceActive);
}

TEST(VadManager, OutputLookup) {
    const std::vector<float> block = concat({0.75f}, std::vector<float>(4095, 0.1f));
    VadState state = VadState::initial();
    state.context.assign(64, 0.33f);
    // A name that contains vad_output in another letter case is found.
    EXPECT_FLOAT_EQ(probeManager(0.85f, "silero_probe_renamed").processChunk(block, state).probability,
                    0.75f);
    // An exact "vad_output" wins over "vad_output_raw" (the context's first sample).
    EXPECT_FLOAT_EQ(
        probeManager(0.85f, "silero_probe_exact_and_containing").processChunk(block, state).probability,
        0.75f);
}

TEST(VadManager, BrokenOutputsFailEveryBlock) {
    struct Case {
        const char* model;
        const char* description;
        const char* logged;
    };
    const Case cases[] = {
        {"silero_probe_no_cell", "Model processing failed: Model processing failed: No new cell state output",
         "No new cell state output found"},
        {"silero_probe_short_hidden",
         "Model processing failed: Model processing failed: new_hidden_state holds 64 values; 128 are needed",
         nullptr},
    };
    for (const auto& c : cases) {
        auto manager = probeManager(0.85f, c.model);
        testing_support::LogRecorder log;
        for (int block = 0; block < 2; ++block) {
            try {
                manager.processChunk(std::vector<float>(4096, 0.1f));
                ADD_FAILURE() << c.model;
            } catch (const VadError& error) {
                EXPECT_EQ(error.kind(), VadError::Kind::modelProcessingFailed);
                EXPECT_STREQ(error.what(), c.description);
            }
        }
        if (c.logged != nullptr) {
            EXPECT_THAT(log.messages("VadManager"), ::testing::Contains(c.logged)) << c.model;
        }
        EXPECT_THAT(log.messages("VadManager"),
                    ::testing::Contains(::testing::StartsWith("Model processing failed: ")))
            << c.model;
        EXPECT_THROW(manager.processAudioSamples(std::vector<float>(10000, 0.1f)), VadError);
    }
}

TEST(VadManager, ThePublishedModelWithoutTheInterfaceFailsWithTheLayersText) {
    const auto published = Model::load(testing_support::onnxTestModel("silero_published"));
    std::string layerText;
    try {
        published->prediction(platform::neural::DictionaryFeatureProvider(
            {{"audio_input", platform::neural::MultiArray::make({1, 4160}, ElementType::Float32)}}));
    } catch (const platform::neural::PredictionError& error) {
        layerText = error.what();
    }
    ASSERT_FALSE(layerText.empty());
    VadManager manager(VadConfig::defaults(), published);
    for (int block = 0; block < 2; ++block)
        EXPECT_EQ(failureMessage([&] { manager.processChunk(std::vector<float>(4096, 0.1f)); }),
                  "Model processing failed: " + layerText);
}

TEST(VadManager, WithoutAModelEveryBlockIsRefusedButAnEmptySignalIsNot) {
    VadManager manager(VadConfig::defaults(), std::shared_ptr<Model>());
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_TRUE(manager.processAudioSamples({}).empty());
    EXPECT_TRUE(manager.segmentSpeech(std::vector<float>{}).empty());
    EXPECT_EQ(failureMessage([&] { manager.processChunk({}); }), "VAD system not initialized");
    EXPECT_EQ(failureMessage([&] { manager.processAudioSamples(std::vector<float>(5, 0)); }),
              "VAD system not initialized");
    EXPECT_EQ(failureMessage([&] { manager.processStreamingChunk(std::vector<float>(5, 0), {}); }),
              "VAD system not initialized");
}

TEST(VadManager, WholeSignalsInBlocksWithTheStateCarried) {
    auto manager = probeManager();
    const auto samples = ramp(4097, 0, 0.0001f);
    const auto results = manager.processAudioSamples(samples);
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0].probability, samples[0]);
    // The second block is the last sample repeated; its context is the first block's last 64 samples.
    EXPECT_EQ(results[1].probability, samples[4096]);
    EXPECT_EQ(results[1].outputState.hiddenState,
              concat(slice(samples, 4032, 64), std::vector<float>(64, samples[4096])));
    EXPECT_EQ(results[1].outputState.context, std::vector<float>(64, samples[4096]));
    const auto viaProcess = manager.process(std::span<const float>(samples));
    ASSERT_EQ(viaProcess.size(), 2U);
    EXPECT_EQ(viaProcess[1].outputState, results[1].outputState);

    const auto one = manager.processAudioSamples(std::vector<float>{0.6f});
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0].outputState.context, std::vector<float>(64, 0.6f));
}

TEST(VadManager, BuffersAreConvertedFirst) {
    auto manager = probeManager();
    // 48 kHz interleaved stereo: 3 × 4096 frames become one 16 kHz block of 4096 samples.
    const std::vector<float> stereo(2 * 3 * 4096, 0.5f);
    const auto results = manager.process(PcmBufferView{{48000, 2, true}, stereo});
    ASSERT_EQ(results.size(), 1U);
    EXPECT_NEAR(results[0].probability, 0.5f, 0.05f);
    EXPECT_TRUE(manager.process(PcmBufferView{{16000, 1, false}, {}}).empty());

    const std::vector<float> samples(100, 0.5f);
    std::string converterMessage;
    try {
        AudioConverter().resampleBuffer(PcmBufferView{{0, 1, false}, samples});
    } catch (const std::exception& error) {
        converterMessage = error.what();
    }
    ASSERT_FALSE(converterMessage.empty());
    EXPECT_EQ(failureMessage([&] {
                  manager.process(PcmBufferView{{0, 1, false}, samples});
              }),
              converterMessage);
}

TEST(VadManager, NonFiniteSamplesAreRefusedBeforeAnyModelCall) {
    CountingModel counting;
    VadManager manager(VadConfig::defaults(), counting.model());
    auto samples = std::vector<float>(9000, 0.1f);
    samples[4100] = std::numeric_limits<float>::quiet_NaN();
    samples[5000] = std::numeric_limits<float>::infinity();
    const std::string message = "Sample 4100 is nan; audio samples must be finite";
    EXPECT_EQ(failureMessage([&] { manager.processAudioSamples(samples); }), message);
    EXPECT_EQ(failureMessage([&] { manager.segmentSpeech(samples); }), message);
    EXPECT_EQ(failureMessage([&] { manager.segmentSpeechAudio(samples); }), message);
    EXPECT_EQ(failureMessage([&] {
                  manager.processChunk(std::vector<float>{0, -std::numeric_limits<float>::infinity()});
              }),
              "Sample 1 is -inf; audio samples must be finite");
    const auto state = VadManager::makeStreamState();
    EXPECT_EQ(
        failureMessage([&] { manager.processStreamingChunk(std::span(samples).subspan(4096, 10), state); }),
        "Sample 4 is nan; audio samples must be finite");
    EXPECT_THROW(manager.processAudioSamples(samples), std::invalid_argument);
    EXPECT_EQ(counting.calls(), 0U);
}

TEST(VadManager, AnEmptyStreamingPieceChangesNothingAndALongOneIsRefused) {
    CountingModel counting;
    VadManager manager(VadConfig::defaults(), counting.model());
    VadStreamState state = VadManager::makeStreamState();
    state.triggered = true;
    state.processedSamples = 777;
    const auto empty = manager.processStreamingChunk({}, state);
    EXPECT_EQ(empty.state, state);
    EXPECT_FALSE(empty.event);
    EXPECT_EQ(empty.probability, 0);
    EXPECT_EQ(counting.calls(), 0U);
    EXPECT_EQ(failureMessage([&] { manager.processStreamingChunk(std::vector<float>(4097, 0.1f), state); }),
              "A streaming piece holds 4097 samples; the detector analyses at most 4096 per call");
    EXPECT_EQ(counting.calls(), 0U);
    manager.processStreamingChunk(std::vector<float>(4096, 0.1f), state);
    EXPECT_EQ(counting.calls(), 1U);
}

TEST(VadManager, CancellationEndsAWholeSignalRun) {
    CountingModel counting;
    VadManager manager(VadConfig::defaults(), counting.model());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(manager.processAudioSamples(std::vector<float>(9000, 0.1f), stop.get_token()),
                 platform::CancellationError);
    EXPECT_THROW(manager.segmentSpeech(std::vector<float>(9000, 0.1f), VadSegmentationConfig::defaults(),
                                       stop.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(counting.calls(), 0U);
}

TEST(VadManager, InvalidSegmentationSettingsAreRefused) {
    auto manager = probeManager();
    auto config = VadSegmentationConfig::defaults();
    config.speechPadding = -1;
    const std::string message =
        "VadSegmentationConfig.speechPadding must be a finite duration of at least 0 seconds, got -1.0";
    EXPECT_EQ(failureMessage([&] { manager.segmentSpeech(std::vector<float>(5000, 0.9f), config); }),
              message);
    EXPECT_EQ(failureMessage([&] { manager.segmentSpeech(std::vector<VadResult>(3), 5000, config); }),
              message);
    EXPECT_EQ(
        failureMessage([&] { manager.processStreamingChunk(std::vector<float>(10, 0.9f), {}, config); }),
        message);
}

std::vector<float> constantBlocks(const std::vector<float>& values, std::size_t blockSize) {
    std::vector<float> samples;
    for (const float value : values)
        samples.insert(samples.end(), blockSize, value);
    return samples;
}

TEST(VadManager, SegmentsFromBlockResults) {
    auto manager = probeManager();
    std::vector<VadResult> results(60);
    for (auto& result : results)
        result.probability = 0.95f;
    results[20].probability = 0.5f;
    results[40].probability = results[41].probability = 0.2f;
    EXPECT_EQ(manager.segmentSpeech(results, 245760),
              (std::vector<VadSegment>{{0, 165440.0 / 16000}, {170432.0 / 16000, 245760.0 / 16000}}));
    EXPECT_TRUE(manager.segmentSpeech(results, 0).empty());
    EXPECT_TRUE(manager.segmentSpeech(std::vector<VadResult>{}, 245760).empty());

    // The same through the model: the probe's probability is each block's first sample.
    std::vector<float> probabilities(60, 0.95f);
    probabilities[20] = 0.5f;
    probabilities[40] = probabilities[41] = 0.2f;
    const auto samples = constantBlocks(probabilities, kBlock);
    EXPECT_EQ(manager.segmentSpeech(samples), manager.segmentSpeech(results, 245760));
    // The pieces follow the segments' truncated sample bounds.
    const auto segments = manager.segmentSpeech(samples);
    const auto pieces = manager.segmentSpeechAudio(samples);
    ASSERT_EQ(pieces.size(), segments.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto start = static_cast<std::size_t>(segments[i].startSample(16000));
        const auto end = static_cast<std::size_t>(segments[i].endSample(16000));
        EXPECT_EQ(pieces[i], slice(samples, start, end - start));
    }
}

struct StreamStep {
    float probability;
    std::optional<VadStreamEvent> event;
};

std::vector<StreamStep> stream(VadManager& manager, const std::vector<float>& values, std::size_t blockSize,
                               bool returnSeconds = false) {
    VadStreamState state = VadManager::makeStreamState();
    std::vector<StreamStep> steps;
    for (const float value : values) {
        const auto result = manager.processStreamingChunk(
            std::vector<float>(blockSize, value), state, VadSegmentationConfig::defaults(), returnSeconds, 1);
        EXPECT_EQ(result.state.processedSamples,
                  state.processedSamples + static_cast<std::int64_t>(blockSize));
        state = result.state;
        steps.push_back({result.probability, result.event});
    }
    return steps;
}

TEST(VadManager, StreamingExample) {
    auto manager = probeManager();
    VadStreamState state = VadManager::makeStreamState();
    EXPECT_EQ(state, VadStreamState::initial());
    const std::vector<float> values{0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f};
    std::vector<std::optional<VadStreamEvent>> events;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto result = manager.processStreamingChunk(std::vector<float>(kBlock, values[i]), state,
                                                          VadSegmentationConfig::defaults(), true, 1);
        EXPECT_FLOAT_EQ(result.probability, values[i]);
        state = result.state;
        events.push_back(result.event);
        if (i == 3) {
            EXPECT_EQ(state.tempEndSample, 16384);
        }
    }
    const std::vector<std::optional<VadStreamEvent>> expected{
        std::nullopt,
        VadStreamEvent{VadStreamEvent::Kind::speechStart, 2496, 0.2},
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        VadStreamEvent{VadStreamEvent::Kind::speechEnd, 13888, 0.9}};
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(events[1]->isStart());
    EXPECT_TRUE(events[6]->isEnd());
    EXPECT_FALSE(state.triggered);
    EXPECT_FALSE(state.tempEndSample);
    EXPECT_EQ(state.processedSamples, 7 * 4096);
    // The model state is carried: the last block's context is that block's last samples.
    EXPECT_EQ(state.modelState.context, std::vector<float>(64, 0.1f));

    const auto untimed = stream(manager, values, kBlock);
    ASSERT_TRUE(untimed[1].event);
    EXPECT_FALSE(untimed[1].event->time);
    EXPECT_EQ(untimed[1].event->sampleIndex, 2496);
}

TEST(VadManager, StreamingCountsTheRealPieceSizes) {
    auto manager = probeManager();
    struct Case {
        const char* name;
        std::vector<float> values;
        std::size_t blockSize;
        std::size_t startBlock;
        std::int64_t startIndex;
        std::size_t endBlock;
        std::int64_t endIndex;
    };
    auto silentAfter = [](std::vector<float> values, std::size_t silent) {
        values.insert(values.end(), silent, 0.1f);
        return values;
    };
    const Case cases[] = {
        // Speech from the first block starts at 0.
        {"4096 from the start", silentAfter({0.9f}, 4), 4096, 0, 0, 4, 8192 + 1600 - 4096},
        // 1000-sample pieces: the start is 3000 − 1600; the first silent piece marks 6000, which ends at
        // 18000 processed samples: 6000 + 1600 − 1000.
        {"1000-sample pieces", silentAfter({0.1f, 0.1f, 0.1f, 0.9f, 0.9f}, 13), 1000, 3, 1400, 17, 6600},
        // 160-sample pieces: the first silent piece marks 320, which ends at 12320: 320 + 1600 − 160.
        {"160-sample pieces", silentAfter({0.9f}, 76), 160, 0, 0, 76, 1760},
    };
    for (const auto& c : cases) {
        const auto steps = stream(manager, c.values, c.blockSize);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (i == c.startBlock) {
                ASSERT_TRUE(steps[i].event) << c.name;
                EXPECT_TRUE(steps[i].event->isStart()) << c.name;
                EXPECT_EQ(steps[i].event->sampleIndex, c.startIndex) << c.name;
            } else if (i == c.endBlock) {
                ASSERT_TRUE(steps[i].event) << c.name << " " << i;
                EXPECT_TRUE(steps[i].event->isEnd()) << c.name;
                EXPECT_EQ(steps[i].event->sampleIndex, c.endIndex) << c.name;
            } else {
                EXPECT_FALSE(steps[i].event) << c.name << " block " << i;
            }
        }
    }
}

TEST(VadManager, StreamingTimesRoundToTheResolution) {
    auto manager = probeManager();
    struct Case {
        int resolution;
        double time;
    };
    // speechStart at 3 × 4096 − 1600 = 10688 samples: 0.668 s.
    for (const auto& c : std::vector<Case>{{0, 1.0}, {1, 0.7}, {2, 0.67}, {3, 0.668}}) {
        VadStreamState state = VadManager::makeStreamState();
        std::optional<VadStreamEvent> event;
        for (const float value : {0.1f, 0.1f, 0.1f, 0.9f}) {
            auto result =
                manager.processStreamingChunk(std::vector<float>(kBlock, value), state,
                                              VadSegmentationConfig::defaults(), true, c.resolution);
            state = result.state;
            event = result.event;
        }
        ASSERT_TRUE(event);
        EXPECT_DOUBLE_EQ(*event->time, c.time) << c.resolution;
    }
}

} // namespace
} // namespace corvenna
