#include "engine/asr/streaming/streaming_nemotron_asr_manager.h"
#include "engine/foundation/asr_error.h"
#include "engine/models/model_names.h"
#include "engine/models/repo.h"
#include "testing/model_hub_environment.h"
#include "testing/streaming_tone_script.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <fstream>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::StreamingToneScript;
using testing_support::toneText;

platform::neural::ModelConfiguration tinyConfiguration() {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
    configuration.threadCount = 1;
    return configuration;
}

std::filesystem::path nemotronFolder(const std::string& set) {
    return testing_support::onnxTestModel("nemotron_streaming") / set;
}

// A copy of a set without its fused model.
std::filesystem::path withoutFused(const testing_support::TempDir& dir, const std::string& set) {
    const auto copy = dir.path() / set;
    if (std::filesystem::exists(copy))
        return copy;
    std::filesystem::copy(nemotronFolder(set), copy, std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(copy / "decoder_joint.mlmodelc");
    return copy;
}

PcmBufferView mono(std::span<const float> samples) {
    return {AudioFormat::monoFloat(16000), samples};
}

// Codes 14...31 in turn (neighbours differ), one per 80-ms frame back to back.
StreamingToneScript sentenceScript(int tokens) {
    StreamingToneScript script(25 + tokens + 13);
    std::vector<int> codes;
    for (int i = 0; i < tokens; ++i)
        codes.push_back(14 + i % 18);
    script.sentence(25, codes, 0);
    return script;
}

struct SetCase {
    std::string set;
    std::int64_t chunkMs;
    bool fused;
    bool runs = false; // the set's encoder makes every tone g the three symbols g, g+100, g+200 on its frame
};

class NemotronEngineTest : public ::testing::TestWithParam<SetCase> {
protected:
    std::unique_ptr<StreamingNemotronAsrManager> load() {
        auto manager = std::make_unique<StreamingNemotronAsrManager>(tinyConfiguration());
        manager->loadModels(GetParam().fused ? nemotronFolder(GetParam().set)
                                             : withoutFused(dir_, GetParam().set));
        return manager;
    }
    // The script of the set's tokens: each tone's run on a set whose encoder makes runs.
    StreamingToneScript script(int tokens) const {
        auto script = sentenceScript(tokens);
        if (GetParam().runs) {
            std::vector<std::int64_t> ids, frames;
            for (std::size_t i = 0; i < script.expectedTokens.size(); ++i) {
                for (const std::int64_t step : {0, 100, 200}) {
                    ids.push_back(script.expectedTokens[i] + step);
                    frames.push_back(script.expectedFrames[i]);
                }
            }
            script.expectedTokens = ids;
            script.expectedFrames = frames;
        }
        return script;
    }
    testing_support::TempDir dir_;
};

TEST_P(NemotronEngineTest, DecodesTokensTextAndTimings) {
    const auto script = this->script(40);
    auto manager = load();
    EXPECT_EQ(manager->displayName(), "Nemotron 0.6B (" + std::to_string(GetParam().chunkMs) + "ms)");
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    for (const std::size_t piece : {std::size_t{4097}}) {
        for (std::size_t at = 0; at < script.samples().size(); at += piece) {
            const auto count = std::min(piece, script.samples().size() - at);
            manager->appendAudio(mono(std::span<const float>(script.samples()).subspan(at, count)));
            manager->processBufferedAudio();
        }
    }
    const auto result = manager->finishWithTokenTimings();
    EXPECT_EQ(result.text, toneText(script.expectedTokens));
    ASSERT_EQ(result.timings.size(), script.expectedFrames.size());
    for (std::size_t i = 0; i < result.timings.size(); ++i) {
        EXPECT_NEAR(result.timings[i].startTime, static_cast<double>(script.expectedFrames[i]) * 0.08, 1e-9);
        EXPECT_NEAR(result.timings[i].endTime - result.timings[i].startTime, 0.08, 1e-9);
        EXPECT_EQ(result.timings[i].tokenId, script.expectedTokens[i]);
    }
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), result.text);
    EXPECT_EQ(manager->finish(), "");
}

TEST_P(NemotronEngineTest, BufferSizesAgree) {
    const auto script = this->script(8);
    for (const std::size_t piece : {std::size_t{160}, std::size_t{1279}, script.samples().size()}) {
        SCOPED_TRACE(piece);
        auto manager = load();
        for (std::size_t at = 0; at < script.samples().size(); at += piece) {
            const auto count = std::min(piece, script.samples().size() - at);
            manager->appendAudio(mono(std::span<const float>(script.samples()).subspan(at, count)));
            manager->processBufferedAudio();
        }
        EXPECT_EQ(manager->finish(), toneText(script.expectedTokens));
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, NemotronEngineTest,
                         ::testing::Values(SetCase{"560ms", 560, true}, SetCase{"1120ms", 1120, true},
                                           SetCase{"2240ms", 2240, true}, SetCase{"1120ms", 1120, false},
                                           SetCase{"560ms", 560, false},
                                           SetCase{"1120ms_runs", 1120, true, true},
                                           SetCase{"1120ms_runs", 1120, false, true}),
                         [](const ::testing::TestParamInfo<SetCase>& param) {
                             return "set_" + param.param.set + (param.param.fused ? "_fused" : "_split");
                         });

TEST(StreamingNemotronAsrManager, AToneAcrossAChunkEdgeIsOneToken) {
    // 560-ms chunks are 7 frames: a tone held over frames 27 and 28 crosses the edge between chunks 3 and 4.
    StreamingToneScript script(40);
    script.tone(27, 22, 2);
    StreamingNemotronAsrManager manager(tinyConfiguration());
    manager.loadModels(nemotronFolder("560ms"));
    manager.appendAudio(mono(script.samples()));
    manager.processBufferedAudio();
    EXPECT_EQ(manager.finish(), "w22");
}

TEST(StreamingNemotronAsrManager, FinishDecodesEveryKeptSample) {
    // 1.5 chunks pending, a tone in the second half: decoded, not dropped.
    StreamingToneScript script(10);
    script.tone(8, 19);
    StreamingNemotronAsrManager manager(tinyConfiguration());
    manager.loadModels(nemotronFolder("560ms"));
    manager.appendAudio(mono(script.samples()));
    EXPECT_EQ(manager.finish(), "w19");
}

TEST(StreamingNemotronAsrManager, ZeroEncoderFailsTheProbe) {
    StreamingNemotronAsrManager manager(tinyConfiguration());
    try {
        manager.loadModels(nemotronFolder("zero_encoder"));
        FAIL() << "the probe passed";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::encoderInstantiationFailed);
        EXPECT_NE(std::string(error.what()).find("all-zero output on a load-time probe"), std::string::npos);
    }
}

// The hub serves a Nemotron set at the 2240-ms repository's sub-folder, completed to the repository's
// required files: the fused decoder of the 2240-ms set where the set has none, and a stand-in preprocessor
// (the recogniser computes its features itself and never loads it).
class NemotronHub : public ::testing::Test {
protected:
    std::filesystem::path completeSet(const std::string& set) const {
        using std::filesystem::copy_options;
        const auto folder = environment.temp() / ("served-" + set);
        std::filesystem::copy(nemotronFolder(set), folder, copy_options::recursive);
        if (!std::filesystem::exists(folder / ModelNames::NemotronStreaming::decoderJointFile))
            std::filesystem::copy(nemotronFolder("2240ms") / ModelNames::NemotronStreaming::decoderJointFile,
                                  folder / ModelNames::NemotronStreaming::decoderJointFile,
                                  copy_options::recursive);
        std::filesystem::copy(folder / ModelNames::NemotronStreaming::decoderFile,
                              folder / ModelNames::NemotronStreaming::preprocessorFile,
                              copy_options::recursive);
        return folder;
    }
    void serve(const std::filesystem::path& folder) {
        environment.serveFolder(kRepo, folder, std::string(*subPath(Repo::nemotronStreaming2240)) + "/");
        environment.start();
    }
    std::size_t encoderDownloads() const {
        return environment.downloads(kRepo, std::string(*subPath(Repo::nemotronStreaming2240)) + "/" +
                                                std::string(ModelNames::NemotronStreaming::encoderInt8File) +
                                                "/model.onnx");
    }

    static constexpr const char* kRepo = "Harrowmere/nemotron-streaming-en-coreml";
    testing_support::ModelHubEnvironment environment;
    const std::filesystem::path base = environment.temp() / "base";
};

TEST_F(NemotronHub, ACachedEncoderThatFailsTheProbeIsPurgedAndFetchedOnce) {
    const auto good = completeSet("2240ms");
    serve(good);
    // The cache holds the whole set, but with an encoder that writes zeros, as a broken download would.
    const auto cached = base / folderName(Repo::nemotronStreaming2240);
    std::filesystem::create_directories(cached.parent_path());
    std::filesystem::copy(good, cached, std::filesystem::copy_options::recursive);
    const auto encoder = std::string(ModelNames::NemotronStreaming::encoderInt8File) + "/model.onnx";
    std::filesystem::copy_file(nemotronFolder("zero_encoder") / encoder, cached / encoder,
                               std::filesystem::copy_options::overwrite_existing);
    StreamingNemotronAsrManager manager(tinyConfiguration(), NemotronChunkSize::ms2240);
    manager.loadModels(base, std::nullopt, nullptr);
    EXPECT_EQ(encoderDownloads(), 1U);
    StreamingToneScript script(40);
    script.tone(20, 19);
    manager.appendAudio(mono(script.samples()));
    EXPECT_EQ(manager.finish(), "w19");
}

TEST_F(NemotronHub, AnEncoderThatFailsTheProbeAgainAfterTheDownloadFails) {
    serve(completeSet("zero_encoder"));
    StreamingNemotronAsrManager manager(tinyConfiguration(), NemotronChunkSize::ms2240);
    try {
        manager.loadModels(base, std::nullopt, nullptr);
        FAIL() << "the probe passed";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::encoderInstantiationFailed);
    }
    EXPECT_EQ(encoderDownloads(), 2U); // the first download and one more after the purge
}

TEST(StreamingNemotronAsrManager, NotLoadedFailsAndCleanupReleases) {
    StreamingNemotronAsrManager manager(tinyConfiguration(), NemotronChunkSize::ms560);
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
    const std::vector<float> samples(100, 0.0f);
    manager.appendAudio(mono(samples));
    EXPECT_THROW(manager.processBufferedAudio(), ASRError);
    EXPECT_THROW(manager.finish(), ASRError);
    manager.loadModels(nemotronFolder("560ms"));
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (560ms)");
    manager.cleanup();
    EXPECT_THROW(manager.processBufferedAudio(), ASRError);
}

TEST(StreamingNemotronAsrManager, ResetMidUtteranceGivesTheHeldToneAgainFromZero) {
    StreamingToneScript script(20, 0.0);
    script.tone(3, 25, 14);
    StreamingNemotronAsrManager manager(tinyConfiguration());
    manager.loadModels(nemotronFolder("560ms"));
    const std::span<const float> samples(script.samples());
    manager.appendAudio(mono(samples.first(7 * 1280)));
    manager.processBufferedAudio();
    EXPECT_EQ(manager.getPartialTranscript(), "w25");
    manager.reset();
    manager.appendAudio(mono(samples.subspan(7 * 1280, 7 * 1280)));
    manager.processBufferedAudio();
    ASSERT_EQ(manager.getTokenTimings().size(), 1u);
    EXPECT_EQ(manager.getTokenTimings().front().startTime, 0.0);
}

TEST(StreamingNemotronAsrManager, CancelledProcessingKeepsTheChunk) {
    const auto script = sentenceScript(5);
    StreamingNemotronAsrManager manager(tinyConfiguration());
    manager.loadModels(nemotronFolder("1120ms"));
    manager.appendAudio(mono(script.samples()));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_ANY_THROW(manager.processBufferedAudio(stop.get_token()));
    EXPECT_EQ(manager.finish(), toneText(script.expectedTokens));
}

} // namespace
} // namespace corvenna
