#include "engine/voice/local_vqe_error.h"
#include "engine/voice/local_vqe_stream.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tiny_local_vqe.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::FeatureDescription;
using platform::neural::FeatureMap;
using platform::neural::FeatureProvider;
using platform::neural::Model;
using platform::neural::MultiArray;
using testing_support::failureMessage;
using testing_support::randomSignal;
using testing_support::tinyEnhancerOutput;

// The tiny enhancer of testing/onnx_models/local_vqe.py: enhanced = mic − 0.5 · ref, 256 samples late.
std::shared_ptr<Model> tinyEnhancer(std::int64_t samplesPerCall) {
    const char* folder =
        samplesPerCall == 256 ? "localvqe-v1.3-4.8M-16ms.mlmodelc" : "localvqe-v1.3-4.8M-256ms.mlmodelc";
    return Model::load(testing_support::tinyLocalVqeFolder() / folder, {.threadCount = 1});
}

std::vector<float> append(std::vector<float> first, const std::vector<float>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Feeds the signal in pieces of the given sizes (cycled), then flushes.
std::vector<float> feed(LocalVqeStream& stream, const std::vector<float>& mic,
                        const std::vector<float>& reference, const std::vector<std::size_t>& pieces) {
    std::vector<float> output;
    std::size_t at = 0;
    for (std::size_t k = 0; at < mic.size(); ++k) {
        const auto size = std::min(pieces[k % pieces.size()], mic.size() - at);
        output = append(
            output, stream.enhance(std::span(mic).subspan(at, size), std::span(reference).subspan(at, size)));
        at += size;
    }
    return append(output, stream.flush());
}

TEST(LocalVqeStream, AnySlicingGivesExactlyTheEnhancedSignal) {
    for (const std::int64_t n : {256, 4096}) {
        LocalVqeStream stream(tinyEnhancer(n), n);
        EXPECT_EQ(stream.samplesPerCall(), n);
        EXPECT_EQ(stream.stateCount(), 2U);
        EXPECT_EQ(stream.stateNames(), (std::vector<std::string>{"calls", "delay"}));
        const std::vector<std::vector<std::size_t>> slicings{{1},    {7, 300},         {256},
                                                             {4096}, {1000, 13, 5000}, {100000}};
        unsigned seed = 1;
        for (const std::size_t length : {0U, 1U, 255U, 256U, 257U, 4095U, 4096U, 4097U, 10000U}) {
            for (const auto& slicing : slicings) {
                if (length > 5000 && slicing.front() == 1)
                    continue;
                const auto mic = randomSignal(length, seed++);
                const auto reference = randomSignal(length, seed++);
                EXPECT_EQ(feed(stream, mic, reference, slicing), tinyEnhancerOutput(mic, reference))
                    << "n " << n << ", length " << length << ", first piece " << slicing.front();
            }
        }
    }
}

TEST(LocalVqeStream, LatencyRows) {
    struct Step {
        bool flush;
        std::size_t fed;
        std::size_t returned;
    };
    struct Case {
        std::int64_t n;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {256, {{false, 256, 0}, {false, 256, 256}, {true, 0, 256}}},
        {256, {{false, 1000, 512}, {true, 0, 488}}},
        {4096, {{false, 4096, 3840}, {true, 0, 256}}},
        {4096, {{false, 100, 0}, {true, 0, 100}}},
        {4096, {{false, 0, 0}, {true, 0, 0}, {true, 0, 0}}},
    };
    unsigned seed = 50;
    for (const auto& c : cases) {
        LocalVqeStream stream(tinyEnhancer(c.n), c.n);
        std::vector<float> micFed, referenceFed, output;
        for (const auto& step : c.steps) {
            std::vector<float> piece;
            if (step.flush) {
                piece = stream.flush();
            } else {
                const auto mic = randomSignal(step.fed, seed++);
                const auto reference = randomSignal(step.fed, seed++);
                micFed = append(micFed, mic);
                referenceFed = append(referenceFed, reference);
                piece = stream.enhance(mic, reference);
            }
            EXPECT_EQ(piece.size(), step.returned) << "n " << c.n;
            output = append(output, piece);
        }
        EXPECT_EQ(output, tinyEnhancerOutput(micFed, referenceFed)) << "n " << c.n;
    }
}

TEST(LocalVqeStream, UnequalCountsAndNonFiniteSamplesLeaveTheClipAsItWas) {
    LocalVqeStream stream(tinyEnhancer(4096), 4096);
    const auto mic = randomSignal(100, 1);
    const auto reference = randomSignal(100, 2);
    EXPECT_TRUE(stream.enhance(mic, reference).empty());
    try {
        stream.enhance(std::vector<float>(3, 0.0f), std::vector<float>(2, 0.0f));
        ADD_FAILURE();
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(error.kind(), LocalVqeError::Kind::lengthMismatch);
        EXPECT_EQ(error.mic(), 3);
        EXPECT_EQ(error.reference(), 2);
        EXPECT_STREQ(error.what(), "LocalVQE mic (3) and reference (2) sample counts differ");
    }
    auto bad = randomSignal(10, 3);
    bad[4] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(failureMessage([&] { stream.enhance(bad, randomSignal(10, 4)); }),
              "Mic sample 4 is nan; audio samples must be finite");
    EXPECT_EQ(failureMessage([&] { stream.enhance(randomSignal(10, 4), bad); }),
              "Reference sample 4 is nan; audio samples must be finite");
    EXPECT_EQ(stream.flush(), tinyEnhancerOutput(mic, reference));
}

TEST(LocalVqeStream, FlushAndResetStartANewClip) {
    LocalVqeStream stream(tinyEnhancer(256), 256);
    const auto first = randomSignal(700, 1);
    const auto second = randomSignal(900, 2);
    const auto zeros = std::vector<float>(900, 0.0f);
    // Reset drops the clip: nothing of it reaches the next one, whose delay starts again.
    stream.enhance(first, first);
    stream.reset();
    EXPECT_TRUE(stream.flush().empty());
    EXPECT_EQ(feed(stream, second, zeros, {300}), second);
    // After a flush, the same.
    EXPECT_EQ(feed(stream, first, std::vector<float>(700, 0.0f), {256}), first);
}

TEST(LocalVqeStream, ModelsThatDoNotFitAreRefused) {
    struct Case {
        std::string model;
        std::int64_t n;
        std::string message;
    };
    const Case cases[] = {
        {"localvqe_mic512", 256,
         "Failed to load LocalVQE model: model consumes 512 samples per call, expected 256"},
        {"localvqe-enhancer/localvqe-v1.3-4.8M-256ms.mlmodelc", 256,
         "Failed to load LocalVQE model: model consumes 4096 samples per call, expected 256"},
        {"localvqe_unpaired", 256, "Failed to load LocalVQE model: state 'gain' has no matching output"},
        {"localvqe_stateless", 256,
         "Failed to load LocalVQE model: model exposes no in_*/out_* state tensors"},
        {"fsmn-voice-activity/FsmnVad.mlmodelc", 256,
         "Failed to load LocalVQE model: model lacks 'mic'/'ref' inputs"},
    };
    for (const auto& c : cases) {
        const auto model = Model::load(testing_support::onnxTestModel(c.model));
        try {
            LocalVqeStream stream(model, c.n);
            ADD_FAILURE() << c.model;
        } catch (const LocalVqeError& error) {
            EXPECT_EQ(error.kind(), LocalVqeError::Kind::modelLoadingFailed);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(LocalVqeStream, AMissingEnhancedOutputEndsTheClip) {
    LocalVqeStream stream(Model::load(testing_support::onnxTestModel("localvqe_no_enhanced")), 256);
    EXPECT_TRUE(stream.enhance(randomSignal(100, 1), randomSignal(100, 2)).empty());
    EXPECT_EQ(failureMessage([&] { stream.enhance(randomSignal(200, 1), randomSignal(200, 2)); }),
              "LocalVQE processing failed: missing 'enhanced' output");
    // The clip is gone: nothing is owed.
    EXPECT_TRUE(stream.flush().empty());
}

// A scripted enhancer for exact control: enhanced = in_delay, out_delay = mic (a one-block delay).
class ScriptedEnhancer {
public:
    struct Options {
        std::int64_t n = 256;
        std::vector<std::string> states{"delay"};
        platform::neural::Shape refShape{1, 256};
        std::int64_t enhancedSize = 256;
        ElementType enhancedType = ElementType::Float32;
        bool stateOutputNotAnArray = false;
        bool fail = false;
    };

    explicit ScriptedEnhancer(Options options) : options_(std::move(options)) {
        platform::neural::ModelDescription description;
        description.inputs = {FeatureDescription::multiArray("mic", {1, options_.n}, ElementType::Float32),
                              FeatureDescription::multiArray("ref", options_.refShape, ElementType::Float32)};
        for (const auto& state : options_.states) {
            description.inputs.push_back(
                FeatureDescription::multiArray("in_" + state, {1, options_.n}, ElementType::Float32));
            description.outputs.push_back(
                FeatureDescription::multiArray("out_" + state, {1, options_.n}, ElementType::Float32));
        }
        const auto name = "scripted-enhancer-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
        registration_.emplace(platform::neural::registerScriptedModel(
            name,
            platform::neural::ScriptedModel::single(
                description, [this](const FeatureProvider& inputs, auto*) { return predict(inputs); })));
        platform::neural::writeScriptedModelFolder(temp_ / "enhancer.mlmodelc", name);
        model_ = Model::load(temp_ / "enhancer.mlmodelc");
    }

    std::shared_ptr<Model> model() const { return model_; }
    std::size_t calls() const { return calls_; }
    // The first microphone sample of each call, in call order.
    std::vector<float> firstSamples() const {
        std::lock_guard lock(mutex_);
        return firstSamples_;
    }
    // Makes calls wait until open() (the first call is always let through when not held).
    void hold() { gate_ = std::make_shared<std::promise<void>>(), opened_ = gate_->get_future().share(); }
    void open() { gate_->set_value(); }
    void waitUntilCalled(std::size_t count) const {
        while (calls_ < count)
            std::this_thread::yield();
    }

private:
    FeatureMap predict(const FeatureProvider& inputs) {
        const auto mic = inputs.multiArray("mic");
        {
            std::lock_guard lock(mutex_);
            firstSamples_.push_back(static_cast<float>(mic->value(0)));
        }
        ++calls_;
        if (opened_.valid())
            opened_.wait();
        if (options_.fail)
            throw std::runtime_error("the runner broke");
        FeatureMap outputs;
        for (const auto& state : options_.states) {
            if (options_.stateOutputNotAnArray)
                outputs.emplace("out_" + state, platform::neural::FeatureValue::fromDouble(0));
            else
                outputs.emplace("out_" + state, platform::neural::copyOf(*mic));
        }
        auto enhanced = MultiArray::make({1, options_.enhancedSize}, options_.enhancedType);
        const auto delay = inputs.multiArray("in_" + options_.states.front());
        for (std::int64_t i = 0; i < options_.enhancedSize; ++i)
            enhanced->setValue(i, delay ? delay->value(i % options_.n) : 0.0);
        outputs.emplace("enhanced", enhanced);
        return outputs;
    }

    Options options_;
    testing_support::TempDir temp_;
    std::optional<platform::neural::ScriptedModelRegistration> registration_;
    std::shared_ptr<Model> model_;
    std::atomic<std::size_t> calls_{0};
    mutable std::mutex mutex_;
    std::vector<float> firstSamples_;
    std::shared_ptr<std::promise<void>> gate_;
    std::shared_future<void> opened_;
};

std::vector<float> ramp(std::size_t count, float start) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = start + static_cast<float>(i);
    return values;
}

TEST(LocalVqeStream, StateNamesAreSortedAndDescribedShapesCheckedAtConstruction) {
    ScriptedEnhancer sorted({.states = {"zeta", "alpha", "mid"}});
    LocalVqeStream stream(sorted.model(), 256);
    EXPECT_EQ(stream.stateNames(), (std::vector<std::string>{"alpha", "mid", "zeta"}));
    EXPECT_EQ(stream.stateCount(), 3U);

    ScriptedEnhancer otherRef({.refShape = {256}});
    EXPECT_EQ(failureMessage([&] { LocalVqeStream(otherRef.model(), 256); }),
              "Failed to load LocalVQE model: model consumes 256 samples per call, expected 256");
}

TEST(LocalVqeStream, EnhancedOutputsAreReadWithinTheirSize) {
    struct Case {
        std::int64_t size;
        ElementType type;
    };
    for (const auto& c : {Case{250, ElementType::Float32}, Case{300, ElementType::Float32},
                          Case{256, ElementType::Float16}}) {
        ScriptedEnhancer scripted({.enhancedSize = c.size, .enhancedType = c.type});
        LocalVqeStream stream(scripted.model(), 256);
        const auto mic = ramp(512, 1);
        // The second block's output is the first block's samples (1...256), cut to 250 or with zeros after.
        const auto output = stream.enhance(append(mic, ramp(256, 0)), std::vector<float>(768, 0.0f));
        ASSERT_EQ(output.size(), 512U);
        for (std::size_t i = 0; i < 256; ++i)
            EXPECT_EQ(output[i], i < static_cast<std::size_t>(c.size) ? static_cast<float>(i + 1) : 0.0f)
                << c.size << " " << i;
    }
}

TEST(LocalVqeStream, ModelFailuresEndTheClipAndTheStreamStaysUsable) {
    struct Case {
        ScriptedEnhancer::Options options;
        std::string message;
    };
    const Case cases[] = {
        {{.stateOutputNotAnArray = true}, "LocalVQE processing failed: missing state output 'delay'"},
        {{.fail = true}, "LocalVQE processing failed: the runner broke"},
    };
    for (const auto& c : cases) {
        ScriptedEnhancer scripted(c.options);
        LocalVqeStream stream(scripted.model(), 256);
        EXPECT_EQ(failureMessage([&] { stream.enhance(ramp(300, 1), std::vector<float>(300, 0.0f)); }),
                  c.message);
        EXPECT_TRUE(stream.flush().empty());
        EXPECT_EQ(scripted.calls(), 1U);
    }
}

TEST(LocalVqeStream, EmptyInputAndAFreshFlushMakeNoModelCall) {
    ScriptedEnhancer scripted({});
    LocalVqeStream stream(scripted.model(), 256);
    EXPECT_TRUE(stream.enhance({}, {}).empty());
    EXPECT_TRUE(stream.flush().empty());
    EXPECT_TRUE(stream.enhance(ramp(100, 1), std::vector<float>(100, 0.0f)).empty());
    EXPECT_EQ(scripted.calls(), 0U);
    stream.reset();
    EXPECT_TRUE(stream.flush().empty());
    EXPECT_EQ(scripted.calls(), 0U);
}

TEST(LocalVqeStream, CallsTakeTurnsInArrivalOrderAndACancelledWaiterLeaves) {
    ScriptedEnhancer scripted({});
    scripted.hold();
    LocalVqeStream stream(scripted.model(), 256);
    const auto zeros = std::vector<float>(256, 0.0f);
    std::vector<std::vector<float>> outputs(4);
    std::stop_source cancelled;
    std::atomic<bool> cancelledThrew{false};
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
        const auto stop = i == 2 ? cancelled.get_token() : std::stop_token{};
        threads.emplace_back([&, i, stop] {
            try {
                outputs[static_cast<std::size_t>(i)] =
                    stream.enhance(ramp(256, 1000.0f * static_cast<float>(i + 1)), zeros, stop);
            } catch (const platform::CancellationError&) {
                cancelledThrew = i == 2;
            }
        });
        if (i == 0)
            scripted.waitUntilCalled(1); // the first call holds the turn inside the model
        else
            while (stream.waitingOperations() != static_cast<std::size_t>(i))
                std::this_thread::yield();
    }
    cancelled.request_stop();
    while (stream.waitingOperations() != 2)
        std::this_thread::yield();
    scripted.open();
    threads.clear();
    EXPECT_TRUE(cancelledThrew);
    EXPECT_EQ(scripted.firstSamples(), (std::vector<float>{1000, 2000, 4000}));
    // One clip: each call's output is the previous call's input.
    EXPECT_TRUE(outputs[0].empty());
    EXPECT_EQ(outputs[1], ramp(256, 1000));
    EXPECT_EQ(outputs[3], ramp(256, 2000));
    EXPECT_EQ(stream.flush(), ramp(256, 4000));
}

TEST(LocalVqeStream, CancellationDuringAModelCallEndsTheClip) {
    ScriptedEnhancer scripted({});
    scripted.hold();
    LocalVqeStream stream(scripted.model(), 256);
    std::stop_source stop;
    std::atomic<bool> threw{false};
    std::jthread caller([&] {
        try {
            stream.enhance(ramp(600, 1), std::vector<float>(600, 0.0f), stop.get_token());
        } catch (const platform::CancellationError&) {
            threw = true;
        }
    });
    scripted.waitUntilCalled(1);
    stop.request_stop();
    scripted.open();
    caller.join();
    EXPECT_TRUE(threw);
    EXPECT_EQ(scripted.calls(), 1U);
    EXPECT_TRUE(stream.flush().empty());

    // A caller cancelled before it asks never runs.
    EXPECT_THROW(stream.enhance(ramp(300, 1), std::vector<float>(300, 0.0f), stop.get_token()),
                 platform::CancellationError);
    EXPECT_THROW(stream.flush(stop.get_token()), platform::CancellationError);
    EXPECT_EQ(scripted.calls(), 1U);
}

TEST(LocalVqeStream, StreamsOverOneModelRunAtOnce) {
    const auto model = tinyEnhancer(256);
    std::vector<std::vector<float>> mics, references, outputs(4);
    for (unsigned i = 0; i < 4; ++i) {
        mics.push_back(randomSignal(20000 + i * 333, 10 + i));
        references.push_back(randomSignal(20000 + i * 333, 20 + i));
    }
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                LocalVqeStream stream(model, 256);
                outputs[i] = feed(stream, mics[i], references[i], {100 + i * 97, 1024});
            });
        }
    }
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(outputs[i], tinyEnhancerOutput(mics[i], references[i])) << i;
}

} // namespace
} // namespace corvenna
