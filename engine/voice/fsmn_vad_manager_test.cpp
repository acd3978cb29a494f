#include "engine/foundation/asr_error.h"
#include "engine/voice/fsmn_vad_manager.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/platform/audio/test_media.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>

namespace corvenna {

inline void PrintTo(const FsmnVadSegment& segment, std::ostream* out) {
    *out << "[" << segment.startMs << ", " << segment.endMs << "]";
}

namespace {

using platform::neural::ElementType;
using platform::neural::FeatureDescription;
using platform::neural::FeatureMap;
using platform::neural::FeatureProvider;
using platform::neural::Model;
using platform::neural::MultiArray;
using testing_support::failureMessage;

// The tiny models of testing/onnx_models/fsmn_vad.py.
FsmnVadModels tinyModels() {
    return FsmnVadModels::load(testing_support::onnxTestModel("fsmn-voice-activity"));
}

// Frame f is a 1-kHz tone at amplitude 0.3 (speech) when `speech(f)`, else zeros (silence).
std::vector<float> toneFrames(std::size_t count, const std::function<bool(std::size_t)>& speech) {
    std::vector<float> samples(count * 160, 0.0f);
    for (std::size_t f = 0; f < count; ++f) {
        if (!speech(f))
            continue;
        for (std::size_t i = f * 160; i < (f + 1) * 160; ++i)
            samples[i] = 0.3f * static_cast<float>(
                                    std::sin(2 * 3.14159265358979 * 1000 * static_cast<double>(i) / 16000));
    }
    return samples;
}

std::function<bool(std::size_t)> between(std::size_t first, std::size_t last) {
    return [=](std::size_t f) { return f >= first && f < last; };
}

TEST(FsmnVadManager, SegmentsOfToneFramesOnTheRealPath) {
    FsmnVadManager manager(tinyModels());
    struct Case {
        const char* name;
        std::size_t frames;
        std::function<bool(std::size_t)> speech;
        std::vector<FsmnVadSegment> expected;
    };
    const auto all = [](std::size_t) { return true; };
    const Case cases[] = {
        {"14 frames", 14, all, {}},
        {"15 frames", 15, all, {{0, 150}}},
        {"300 frames", 300, all, {{0, 3000}}},
        {"50 + 200", 250, between(0, 50), {{0, 630}}},
        {"100 + 50 + 200", 350, between(100, 150), {{790, 1630}}},
        {"the 15/5 pattern", 400, [](std::size_t f) { return f % 20 < 15; }, {{0, 4000}}},
        // Across chunks of 3052 frames: 6100 frames are two chunks and a bit, 12100 four.
        {"6100 frames", 6100, all, {{0, 60000}, {59660, 61000}}},
        {"12100 frames", 12100, all, {{0, 60000}, {59660, 119660}, {119320, 121000}}},
        {"speech inside the second chunk", 7000, between(4000, 4100), {{39790, 41130}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager.detect(toneFrames(c.frames, c.speech)), c.expected) << c.name;
}

TEST(FsmnVadManager, FilesAreConverted) {
    testing_support::TempDir temp;
    const auto samples = toneFrames(400, between(100, 150));
    const auto raw = temp / "tones.f32";
    testing_support::writeFile(
        raw, std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
    const auto file = temp / "tones.wav";
    platform::audio::test_media::run({"sox", "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "16000",
                                      "-c", "1", raw.string(), "-r", "48000", "-c", "2", file.string()});
    FsmnVadManager manager(tinyModels());
    EXPECT_EQ(manager.detect(file), (std::vector<FsmnVadSegment>{{790, 1630}}));
    EXPECT_ANY_THROW(manager.detect(temp / "missing.wav"));
}

// Scripted preprocessor and scorer for the contract cases; each counts its calls.
class ScriptedFsmn {
public:
    using Produce = std::function<FeatureMap(const FeatureProvider&)>;

    ScriptedFsmn(Produce preprocessor, Produce scorer) {
        models_.preprocessor = make("preprocessor", "waveform", std::move(preprocessor));
        models_.scorer = make("scorer", "feats", std::move(scorer));
    }
    const FsmnVadModels& models() const { return models_; }
    std::size_t calls() const { return preprocessorCalls_ + scorerCalls_; }

    // features [1, T, 400] of the tiny preprocessor's kind, as 32-bit floats: every frame speech.
    static FeatureMap speechFeatures(const FeatureProvider& input, std::int64_t framesOverride = -1,
                                     std::int64_t width = 400, ElementType type = ElementType::Float32) {
        const auto frames =
            framesOverride >= 0 ? framesOverride : input.multiArray("waveform")->shape()[1] / 160;
        auto features = MultiArray::make({1, frames, width}, type);
        platform::neural::fill(*features, 20.0);
        return {{"features", features}};
    }
    // scores [1, B, 2] from the first feature of each frame, as the tiny scorer does.
    static FeatureMap scoresOf(const FeatureProvider& input, std::int64_t frames = -1,
                               ElementType type = ElementType::Float32) {
        const auto feats = input.multiArray("feats");
        const auto count = frames >= 0 ? frames : feats->shape()[1];
        auto scores = MultiArray::make({1, count, 2}, type);
        for (std::int64_t i = 0; i < count && i < feats->shape()[1]; ++i) {
            const double level = feats->valueAt({0, i, 0});
            const double silence = 1 / (1 + std::exp(-4 * (std::log(1 + 1e4) - level)));
            scores->setValueAt({0, i, 0}, silence);
            scores->setValueAt({0, i, 1}, 1 - silence);
        }
        return {{"scores", scores}};
    }

private:
    std::shared_ptr<Model> make(const std::string& role, const std::string& input, Produce produce) {
        platform::neural::ModelDescription description;
        description.inputs = {
            FeatureDescription{input, platform::neural::FeatureType::MultiArray, false, std::nullopt}};
        auto& counter = role == "preprocessor" ? preprocessorCalls_ : scorerCalls_;
        const auto name = "fsmn-" + role + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
        registrations_.push_back(platform::neural::registerScriptedModel(
            name,
            platform::neural::ScriptedModel::single(
                description, [produce, &counter](const FeatureProvider& inputs, platform::neural::State*) {
                    ++counter;
                    return produce(inputs);
                })));
        platform::neural::writeScriptedModelFolder(temp_ / (role + ".mlmodelc"), name);
        return Model::load(temp_ / (role + ".mlmodelc"));
    }

    testing_support::TempDir temp_;
    std::vector<platform::neural::ScriptedModelRegistration> registrations_;
    std::atomic<std::size_t> preprocessorCalls_{0};
    std::atomic<std::size_t> scorerCalls_{0};
    FsmnVadModels models_;
};

TEST(FsmnVadManager, OutputsAreReadWithinTheirSizeAndType) {
    using S = ScriptedFsmn;
    const auto ordinary = [](const FeatureProvider& input) { return S::scoresOf(input); };
    struct Case {
        const char* name;
        S::Produce preprocessor;
        S::Produce scorer;
        std::string message; // empty: 30 speech frames give [0, 300]
    };
    const Case cases[] = {
        {"float16 features and scores",
         [](const FeatureProvider& i) { return S::speechFeatures(i, -1, 400, ElementType::Float16); },
         [](const FeatureProvider& i) { return S::scoresOf(i, -1, ElementType::Float16); }, ""},
        {"more score rows than frames", [](const FeatureProvider& i) { return S::speechFeatures(i); },
         ordinary, ""},
        {"no features", [](const FeatureProvider&) { return FeatureMap{}; }, ordinary,
         "ASR processing failed: FSMN-VAD preprocessor produced no `features`"},
        {"no scores", [](const FeatureProvider& i) { return S::speechFeatures(i); },
         [](const FeatureProvider&) { return FeatureMap{}; },
         "ASR processing failed: FSMN-VAD scorer produced no `scores`"},
        {"beyond 3072 frames", [](const FeatureProvider& i) { return S::speechFeatures(i, 3100); }, ordinary,
         "ASR processing failed: FSMN-VAD preprocessor produced 3100 frames; the scorer takes at most 3072"},
        {"300 values a frame", [](const FeatureProvider& i) { return S::speechFeatures(i, -1, 300); },
         ordinary,
         "ASR processing failed: FSMN-VAD preprocessor `features` has shape [1, 30, 300]; each frame must "
         "hold 400 "
         "values"},
        {"features of one dimension",
         [](const FeatureProvider&) {
             return FeatureMap{{"features", MultiArray::make({400}, ElementType::Float32)}};
         },
         ordinary,
         "ASR processing failed: FSMN-VAD preprocessor `features` has shape [400]; frames must be its second "
         "dimension"},
        {"fewer score rows than frames", [](const FeatureProvider& i) { return S::speechFeatures(i); },
         [](const FeatureProvider& i) { return S::scoresOf(i, 20); },
         "ASR processing failed: FSMN-VAD scorer `scores` has shape [1, 20, 2]; it must score each of the 30 "
         "frames"},
        {"scores of two dimensions", [](const FeatureProvider& i) { return S::speechFeatures(i); },
         [](const FeatureProvider&) {
             return FeatureMap{{"scores", MultiArray::make({1, 512}, ElementType::Float32)}};
         },
         "ASR processing failed: FSMN-VAD scorer `scores` has shape [1, 512]; it must score each of the 30 "
         "frames"},
    };
    for (const auto& c : cases) {
        ScriptedFsmn scripted(c.preprocessor, c.scorer);
        FsmnVadManager manager(scripted.models());
        const std::vector<float> audio(30 * 160, 0.1f);
        if (c.message.empty()) {
            EXPECT_EQ(manager.detect(audio), (std::vector<FsmnVadSegment>{{0, 300}})) << c.name;
        } else {
            EXPECT_EQ(failureMessage([&] { manager.detect(audio); }), c.message) << c.name;
            EXPECT_THROW(manager.detect(audio), ASRError) << c.name;
        }
    }
}

TEST(FsmnVadManager, APreprocessorThatCannotFeedTheStitchingStops) {
    ScriptedFsmn scripted([](const FeatureProvider& i) { return ScriptedFsmn::speechFeatures(i, 1); },
                          [](const FeatureProvider& i) { return ScriptedFsmn::scoresOf(i); });
    FsmnVadManager manager(scripted.models());
    EXPECT_EQ(failureMessage([&] { manager.detect(std::vector<float>(600000, 0.1f)); }),
              "ASR processing failed: FSMN-VAD preprocessor produced 1 frames for 488320 samples; one frame "
              "per 160 "
              "samples is needed");
}

TEST(FsmnVadManager, EmptyOrNonFiniteAudioMakesNoModelCall) {
    ScriptedFsmn scripted([](const FeatureProvider& i) { return ScriptedFsmn::speechFeatures(i); },
                          [](const FeatureProvider& i) { return ScriptedFsmn::scoresOf(i); });
    FsmnVadManager manager(scripted.models());
    EXPECT_TRUE(manager.detect(std::vector<float>{}).empty());
    std::vector<float> audio(1000, 0.1f);
    audio[321] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(failureMessage([&] { manager.detect(audio); }),
              "Sample 321 is inf; audio samples must be finite");
    // Fewer samples than a frame: the preprocessor gives no frames and the scorer does not run.
    EXPECT_TRUE(manager.detect(std::vector<float>(100, 0.1f)).empty());
    EXPECT_EQ(scripted.calls(), 1U);
}

TEST(FsmnVadManager, CancellationStopsBetweenChunks) {
    FsmnVadManager manager(tinyModels());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(manager.detect(std::vector<float>(1000, 0.0f), stop.get_token()),
                 platform::CancellationError);
}

} // namespace
} // namespace corvenna
