#include "engine/foundation/gaussian_noise.h"
#include "engine/synthesis/luxtts/luxtts_error.h"
#include "engine/synthesis/luxtts/luxtts_manager.h"
#include "platform/audio/wav_writer.h"
#include "platform/log_sinks.h"
#include "platform/neural/multi_array.h"
#include "platform/task.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;
using Units = platform::neural::ComputeUnits;

struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    platform::log_sinks::ScopedSystemLogSink sink{[this](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.category != "LuxTtsManager")
            return;
        std::lock_guard lock(mutex);
        lines.push_back(entry.message);
    }};
    std::size_t count(const std::string& start) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(start, 0) == 0; }));
    }
};

// Letters of the tiny vocabulary (ids 9 to 34): loud, distinct neighbours, no pause or boundary token.
Ids letters(std::size_t count) {
    Ids ids;
    for (std::size_t i = 0; i < count; ++i)
        ids.push_back(9 + static_cast<std::int64_t>(i % 26));
    return ids;
}

// The levels of the output's plateaus: runs of one value (within 1e-4, the rounding of the flow steps) at
// least 256 samples long; the crossfades between them are ramps.
std::vector<float> plateaus(const std::vector<float>& samples) {
    std::vector<float> levels;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= samples.size(); ++i) {
        if (i < samples.size() && std::fabs(samples[i] - samples[start]) < 1e-4f)
            continue;
        if (i - start >= 256 && (levels.empty() || std::fabs(levels.back() - samples[start]) > 1e-4f))
            levels.push_back(samples[start]);
        start = i;
    }
    return levels;
}

class LuxTtsManagerTest : public testing::Test {
protected:
    fs::path models(const std::string& decoder = "exact") const {
        const auto folder = temp_ / ("models-" + decoder);
        if (!fs::exists(folder)) {
            fs::create_directories(folder);
            fs::copy(testing_support::onnxTestModel("luxtts"), folder / "luxtts",
                     fs::copy_options::recursive);
            if (decoder != "exact" && decoder != "gated") {
                fs::remove_all(folder / "luxtts" / "gpu" / "FmDecoder.mlmodelc");
                fs::copy(testing_support::onnxTestModel("luxtts_decoders") / (decoder + ".mlmodelc"),
                         folder / "luxtts" / "gpu" / "FmDecoder.mlmodelc", fs::copy_options::recursive);
            }
        }
        return folder;
    }
    std::unique_ptr<LuxTtsManager> manager(const std::string& decoder = "exact") const {
        return LuxTtsManager::downloadAndCreate(models(decoder), "gpu", Units::cpuOnly);
    }
    // A WAV prompt of `frames` mel frames at 24 kHz (or the same length at another rate and channel count).
    fs::path prompt(std::int64_t frames, float level = 0.2f, int rate = 24000, int channels = 1) const {
        const auto file = temp_ / ("prompt-" + std::to_string(frames) + "-" + std::to_string(rate) + "-" +
                                   std::to_string(channels) + "-" + std::to_string(level) + ".wav");
        const auto samples = static_cast<std::size_t>(frames * 256 * rate / 24000 * channels);
        platform::audio::WavWriter writer(file, rate, channels, platform::audio::WavSampleFormat::float32);
        writer.write(std::vector<float>(samples, level));
        writer.close();
        return file;
    }
    static std::string failure(const std::function<void()>& action) {
        try {
            action();
        } catch (const LuxTtsError& error) {
            return error.what();
        }
        return "no error";
    }

    testing_support::TempDir temp_;
};

TEST_F(LuxTtsManagerTest, LifecycleOfInitializeAndCleanup) {
    LuxTtsManager lux(models(), "gpu", Units::cpuOnly);
    const std::string notInitialized = "LuxTTS is not initialized. Call initialize() first.";
    EXPECT_FALSE(lux.isAvailable());
    EXPECT_EQ(failure([&] { lux.synthesizeTokenIds(letters(3), prompt(5), Ids{9}); }), notInitialized);
    EXPECT_EQ(failure([&] { lux.synthesizePhonemes("abc", prompt(5), "a"); }), notInitialized);
    EXPECT_EQ(failure([&] { lux.synthesize("abc", prompt(5), "a"); }), notInitialized);
    LogLines log;
    lux.initialize();
    lux.initialize();
    EXPECT_TRUE(lux.isAvailable());
    EXPECT_EQ(log.count("LuxTTS ready (variant: gpu)"), 1u);
    EXPECT_EQ(lux.synthesizeTokenIds(letters(3), prompt(5), Ids{9}).generatedFrames, 15);
    lux.cleanup();
    EXPECT_FALSE(lux.isAvailable());
    EXPECT_EQ(failure([&] { lux.synthesizeTokenIds(letters(3), prompt(5), Ids{9}); }), notInitialized);
    lux.initialize();
    EXPECT_EQ(lux.synthesizeTokenIds(letters(3), prompt(5), Ids{9}).generatedFrames, 15);
}

TEST_F(LuxTtsManagerTest, AFailedInitializeLeavesTheManagerAsItWas) {
    LuxTtsManager lux(temp_ / "empty", "gpu", Units::cpuOnly);
    fs::create_directories(temp_ / "empty" / "luxtts");
    testing_support::ScopedEnv registry("REGISTRY_URL", "http://127.0.0.1:9");
    testing_support::ScopedEnv offline("HF_HUB_OFFLINE", "1");
    EXPECT_NE(failure([&] { lux.initialize(); }), "no error");
    EXPECT_FALSE(lux.isAvailable());
}

TEST_F(LuxTtsManagerTest, OneSpanUpToTheLimitsThenContinuation) {
    const auto lux = manager();
    // 5 frames per prompt token: 102 text tokens fit one pass (510 frames).
    const auto single = lux->synthesizeTokenIds(letters(102), prompt(5), Ids{9});
    EXPECT_EQ(single.promptFrames, 5);
    EXPECT_EQ(single.generatedFrames, 510);
    EXPECT_EQ(single.featuresLength, 515);
    LogLines log;
    const auto two = lux->synthesizeTokenIds(letters(103), prompt(5), Ids{9});
    EXPECT_EQ(
        log.count("LuxTTS continuation synthesis: 103 target tokens in 2 balanced spans (≤ 93 tokens each)"),
        1u);
    EXPECT_EQ(two.promptFrames, 5);
    EXPECT_EQ(two.generatedFrames, 515);
    EXPECT_EQ(two.featuresLength, 520);
    // Prompt + text + pad slot of 256 is one pass; 257 is not.
    EXPECT_EQ(lux->synthesizeTokenIds(letters(102), prompt(374), letters(153)).generatedFrames, 250);
    LogLines more;
    lux->synthesizeTokenIds(letters(102), prompt(374), letters(154));
    EXPECT_EQ(more.count(
                  "LuxTTS continuation synthesis: 102 target tokens in 2 balanced spans (≤ 101 tokens each)"),
              1u);
}

TEST_F(LuxTtsManagerTest, ALongTextComesBackTokenByTokenAcrossSpans) {
    const auto lux = manager();
    const auto text = letters(250);
    const auto result = lux->synthesizeTokenIds(text, prompt(5), Ids{9});
    // Spans of 83, 84 and 83 tokens at 5 frames each; one hop less per span; two joins of 1440 samples.
    EXPECT_EQ(result.generatedFrames, 1250);
    EXPECT_EQ(result.featuresLength, 1255);
    EXPECT_EQ(result.samples.size(), (415u - 1 + 420 - 1 + 415 - 1) * 512 - 2 * 1440);
    const auto levels = plateaus(result.samples);
    ASSERT_EQ(levels.size(), text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        // Within 2e-4: a plateau next to a crossfade takes in the ramp's first or last steps.
        EXPECT_NEAR(levels[i], static_cast<float>(text[i]) / 100, 2e-4) << "token " << i;
}

TEST_F(LuxTtsManagerTest, LaterSpansTakeTheirOwnSeedsAndPace) {
    const auto lux = manager("zero"); // the audio is the seeded noise itself
    const auto check = [&](std::uint64_t seed) {
        const auto result = lux->synthesizeTokenIds(letters(120), prompt(5), Ids{9}, 1.0f, seed, 0);
        // Spans of 60 tokens: 300 frames each, the second voiced by the first's 300 frames.
        ASSERT_EQ(result.generatedFrames, 600);
        const auto second = GaussianNoise(seed + 64).take(600 * 100);
        const std::size_t firstLength = 299 * 512;
        for (std::size_t hop = 3; hop < 299; hop += 17) {
            const auto at = firstLength - 1440 + hop * 512;
            EXPECT_NEAR(result.samples[at], std::clamp(10 * second[(300 + hop) * 100], -1.0f, 1.0f), 1e-5)
                << "seed " << seed << " hop " << hop;
        }
    };
    check(42);
    check(std::numeric_limits<std::uint64_t>::max() - 10); // the second seed wraps
    // Only the first span takes the requested pace: at speed 2 it makes half the frames.
    const auto fast = lux->synthesizeTokenIds(letters(120), prompt(5), Ids{9}, 2.0f, 1, 0);
    EXPECT_EQ(fast.generatedFrames, 150 + 150);
}

TEST_F(LuxTtsManagerTest, SpuriousPausesAreRedrawnAndTiesKeepTheFirstPass) {
    const auto lux = manager();
    Ids text = letters(20);
    text[9] = text[10] = text[11] = 0; // silent for 15 frames (160 ms): a pause the text does not explain
    const auto none = lux->synthesizeTokenIds(text, prompt(5), Ids{9}, 1.0f, 42, 0);
    EXPECT_EQ(none.redraws, 0);
    EXPECT_EQ(none.residualPauses, 1);
    LogLines log;
    const auto three = lux->synthesizeTokenIds(text, prompt(5), Ids{9}, 1.0f, 42, 3);
    EXPECT_EQ(three.redraws, 3);
    EXPECT_EQ(three.residualPauses, 1);
    EXPECT_EQ(three.samples, none.samples);
    EXPECT_EQ(
        log.count("LuxTTS span 1/1: 1 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt "),
        3u);
    EXPECT_EQ(
        log.count("LuxTTS span 1/1: 1 spurious pause(s) remain after 3 re-draws; keeping the cleanest pass"),
        1u);
    // A pause the caller allows is no reason to draw again.
    const auto allowed = lux->synthesizeTokenIds(text, prompt(5), Ids{9}, 1.0f, 42, 3, 1);
    EXPECT_EQ(allowed.redraws, 0);
    EXPECT_EQ(allowed.residualPauses, 0);
}

// A decoder that lands exactly on the text condition but silences the frames of some tokens, chosen by the
// seed of the pass (read from the noise of its first step): each silenced group of three tokens is a pause.
class SeedGatedDecoder {
public:
    // Seeds and the ids whose frames they silence.
    SeedGatedDecoder(const fs::path& folder, std::vector<std::pair<std::uint64_t, std::set<int>>> passes)
        : passes_(std::move(passes)) {
        namespace neural = platform::neural;
        const auto description = testing_support::loadTinyModel(testing_support::onnxTestModel("luxtts") /
                                                                "gpu" / "FmDecoder.mlmodelc")
                                     ->description();
        registration_.emplace(neural::registerScriptedModel(
            "luxtts-seed-gated",
            neural::ScriptedModel::single(description, [this](const neural::FeatureProvider& in,
                                                              neural::State*) {
                const auto x = in.featureValue("x")->multiArrayValue();
                const auto text = in.featureValue("text_condition")->multiArrayValue();
                const float t = in.featureValue("t")->multiArrayValue()->data<float>()[0];
                if (t == 0.0f) {
                    silenced_ = -1;
                    for (std::size_t i = 0; i < passes_.size(); ++i)
                        if (corvenna::GaussianNoise(passes_[i].first).take(1)[0] == x->data<float>()[0])
                            silenced_ = static_cast<int>(i);
                    seen_.push_back(silenced_);
                }
                auto v = neural::MultiArray::make(x->shape(), neural::ElementType::Float32);
                const float* xs = x->data<float>();
                const float* cs = text->data<float>();
                float* vs = v->data<float>();
                for (std::int64_t f = 0; f < 1024; ++f) {
                    const int id = static_cast<int>(std::lround(cs[f * 100] * 1000));
                    const bool quiet =
                        silenced_ >= 0 && passes_[static_cast<std::size_t>(silenced_)].second.contains(id);
                    for (std::int64_t b = 0; b < 100; ++b) {
                        const float target = quiet ? 0.0f : cs[f * 100 + b];
                        vs[f * 100 + b] = (target - xs[f * 100 + b]) / (1 - t);
                    }
                }
                return neural::FeatureMap{{"v", v}};
            })));
        registration_->clearRecords();
        fs::remove_all(folder);
        neural::writeScriptedModelFolder(folder, "luxtts-seed-gated");
    }
    // The pass (index into the seeds) of every synthesis in order; -1 for a seed not listed.
    const std::vector<int>& seen() const { return seen_; }

private:
    std::vector<std::pair<std::uint64_t, std::set<int>>> passes_;
    std::optional<platform::neural::ScriptedModelRegistration> registration_;
    int silenced_ = -1;
    std::vector<int> seen_;
};

TEST_F(LuxTtsManagerTest, RedrawsTakeTheNextSeedsAndKeepOnlyStrictlyCleanerPasses) {
    const auto folder = models("gated");
    const std::set<int> two{14, 15, 16, 24, 25, 26}, one{14, 15, 16}, none{};
    const std::uint64_t base = 1000;
    SeedGatedDecoder decoder(folder / "luxtts" / "gpu" / "FmDecoder.mlmodelc",
                             {{base, two}, {base + 1, two}, {base + 2, one}, {base + 3, none}});
    const auto lux = LuxTtsManager::downloadAndCreate(folder, "gpu", Units::cpuOnly);
    const auto text = letters(30);
    // Two pauses, a tie (kept: the first), one pause (taken), none (taken, and the last draw).
    const auto clean = lux->synthesizeTokenIds(text, prompt(5), Ids{9}, 1.0f, base, 3);
    EXPECT_EQ(decoder.seen(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(clean.redraws, 3);
    EXPECT_EQ(clean.residualPauses, 0);
    EXPECT_EQ(plateaus(clean.samples).size(), 30u); // every token heard, none silenced
    // With two re-draws the one-pause pass is kept.
    const auto budget = lux->synthesizeTokenIds(text, prompt(5), Ids{9}, 1.0f, base, 2);
    EXPECT_EQ(budget.redraws, 2);
    EXPECT_EQ(budget.residualPauses, 1);
    EXPECT_EQ(decoder.seen(), (std::vector<int>{0, 1, 2, 3, 0, 1, 2}));
    // A draw without spurious pauses ends the re-draws.
    const auto first = lux->synthesizeTokenIds(text, prompt(5), Ids{9}, 1.0f, base + 2, 5);
    EXPECT_EQ(first.redraws, 1);
    EXPECT_EQ(first.residualPauses, 0);
    // Pauses the caller allows are not spurious: two allowed, no re-draw.
    const auto allowed = lux->synthesizeTokenIds(text, prompt(5), Ids{9}, 1.0f, base, 3, 2);
    EXPECT_EQ(allowed.redraws, 0);
    EXPECT_EQ(allowed.residualPauses, 0);
}

TEST_F(LuxTtsManagerTest, PromptFilesOfOtherFormsAndBrokenOnes) {
    const auto lux = manager();
    // 8 kHz stereo is mixed down and resampled: 50 frames' worth of audio.
    const auto resampled = lux->synthesizeTokenIds(letters(3), prompt(50, 0.2f, 8000, 2), Ids{9});
    EXPECT_NEAR(static_cast<double>(resampled.promptFrames), 50.0, 1.0);
    const auto cd = lux->synthesizeTokenIds(letters(3), prompt(50, 0.2f, 44100, 1), Ids{9});
    EXPECT_NEAR(static_cast<double>(cd.promptFrames), 50.0, 1.0);
    const auto missing = temp_ / "absent.wav";
    EXPECT_EQ(failure([&] {
                  lux->synthesizeTokenIds(letters(3), missing, Ids{9});
              }).rfind("LuxTTS prompt audio invalid: cannot load " + missing.string() + ": ", 0),
              0u);
    const auto garbage = temp_ / "garbage.wav";
    testing_support::writeFile(garbage, "RIFF not really");
    EXPECT_EQ(failure([&] {
                  lux->synthesizeTokenIds(letters(3), garbage, Ids{9});
              }).rfind("LuxTTS prompt audio invalid: cannot load " + garbage.string() + ": ", 0),
              0u);
    EXPECT_EQ(failure([&] { lux->synthesizeTokenIds(letters(3), prompt(5, 0.0f), Ids{9}); }),
              "LuxTTS prompt audio invalid: prompt audio is silent");
}

TEST_F(LuxTtsManagerTest, LongPromptsAreWarnedAbout) {
    const auto lux = manager();
    LogLines log;
    lux->synthesizeTokenIds(letters(1), prompt(468, 0.2f), Ids{9}); // 119,808 samples: no warning
    EXPECT_EQ(log.count("LuxTTS prompt is "), 0u);
    lux->synthesizeTokenIds(letters(1), prompt(470, 0.2f), Ids{9});
    EXPECT_EQ(log.count("LuxTTS prompt is 5.0 s; only the first 5.0 s condition the model while the whole "
                        "transcript sets the duration ratio — trim the clip and transcript to match"),
              1u);
}

TEST_F(LuxTtsManagerTest, ImplausiblePromptsAndSpeedsInLongTexts) {
    const auto lux = manager();
    EXPECT_EQ(
        failure([&] { lux->synthesizeTokenIds(letters(300), prompt(130), letters(10)); }),
        "LuxTTS input exceeds the fixed CoreML shape bucket: prompt yields 13.0 mel frames per token "
        "(plausible ≤ 12) at speed 1.0, leaving spans of 36 tokens (minimum 8); trim prompt silence or check "
        "that the transcript matches the clip");
    EXPECT_EQ(failure([&] { lux->synthesizeTokenIds(letters(300), prompt(5), Ids{9}, -1.0f); }),
              "LuxTTS prompt audio invalid: speed must be > 0 (got -1.0)");
    EXPECT_EQ(failure([&] { lux->synthesizeTokenIds(letters(3), prompt(5), Ids{9}, 0.0f); }),
              "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)");
    EXPECT_EQ(failure([&] { lux->synthesizeTokenIds(Ids{}, prompt(5), Ids{9}); }),
              "LuxTTS tokenizer failure: text produced no tokens");
}

TEST_F(LuxTtsManagerTest, TextAndPhonemeEntries) {
    const auto lux = manager();
    const auto spoken = lux->synthesize("Hello, world.", prompt(20), "Hello.");
    EXPECT_GT(spoken.generatedFrames, 0);
    EXPECT_FALSE(spoken.samples.empty());
    const auto phonemes = lux->synthesizePhonemes("həlˈoʊ, wˈɜːld.", prompt(20), "həlˈoʊ.");
    EXPECT_EQ(phonemes, spoken);
    EXPECT_EQ(failure([&] { lux->synthesize("", prompt(20), "Hello."); }),
              "LuxTTS tokenizer failure: text produced no tokens");
    EXPECT_EQ(failure([&] { lux->synthesize("Hello.", prompt(20), "\U0001F600"); }),
              "LuxTTS tokenizer failure: prompt produced no tokens");
    EXPECT_EQ(lux->englishG2p(), lux->englishG2p());
}

TEST_F(LuxTtsManagerTest, AHundredThousandCharactersArePlannedIntoSpansAndLongTextsEndInAudio) {
    const auto lux = manager();
    const auto text = [](std::size_t characters) {
        std::string made;
        while (made.size() < characters)
            made += "Hello, world. ";
        made.resize(characters);
        return made;
    };
    // 100,000 characters are read and cut into spans within the model's limits; voicing them all takes
    // minutes, so the call is cancelled once the plan is made, and it ends in the cancellation, never a
    // crash.
    std::stop_source stop;
    std::string plan;
    {
        platform::log_sinks::ScopedSystemLogSink sink{[&](const platform::log_sinks::SystemLogEntry& entry) {
            if (entry.category == "LuxTtsManager" &&
                entry.message.starts_with("LuxTTS continuation synthesis: ")) {
                plan = entry.message;
                stop.request_stop();
            }
        }};
        EXPECT_THROW(lux->synthesize(text(100000), prompt(20), "Hello.", 1.0f, 1, 3, stop.get_token()),
                     platform::CancellationError);
    }
    const auto tokens = std::stoll(plan.substr(std::string("LuxTTS continuation synthesis: ").size()));
    const auto spans = std::stoll(plan.substr(plan.find(" target tokens in ") + 18));
    const auto longest = std::stoll(plan.substr(plan.find("(≤ ") + std::string("(≤ ").size()));
    EXPECT_GT(tokens, 50000) << plan;
    EXPECT_LE(longest, 102) << plan;
    EXPECT_GE(spans * longest, tokens) << plan;
    // 2,000 characters go the whole way: finite audio through a score of spans.
    LogLines log;
    const auto result = lux->synthesize(text(2000), prompt(20), "Hello.");
    EXPECT_EQ(log.count("LuxTTS continuation synthesis: "), 1u);
    EXPECT_GT(result.generatedFrames, 0);
    ASSERT_FALSE(result.samples.empty());
    for (const float sample : result.samples)
        ASSERT_TRUE(std::isfinite(sample));
}

TEST_F(LuxTtsManagerTest, ACancelledCallStopsBeforeTheModels) {
    const auto lux = manager();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(lux->synthesizeTokenIds(letters(3), prompt(5), Ids{9}, 1.0f, 1, 3, 0, stop.get_token()),
                 platform::CancellationError);
}

} // namespace
} // namespace corvenna
