#include "engine/diarization/common/diarization_der.h"
#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/offline_diarizer_manager.h"
#include "engine/foundation/audio_wav.h"
#include "platform/json.h"
#include "platform/log_sinks.h"
#include "platform/neural/neural_error.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/temp_dir.h"
#include "testing/tiny_offline_diarizer.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace corvenna {
namespace {

using testing_support::ToneTurn;

// Two speakers over a minute, with an overlap at 30–32 s.
const std::vector<ToneTurn> kMinute = {{0, 0.5, 8}, {1, 8.5, 15}, {0, 15.3, 21}, {1, 21, 30},    {0, 30, 32},
                                       {1, 30, 32}, {0, 32, 40},  {1, 40.5, 52}, {0, 52.5, 59.5}};
// Three speakers, opening with the 2000-Hz one.
const std::vector<ToneTurn> kThree = {
    {1, 0.5, 6}, {2, 6.5, 12}, {0, 12.5, 18}, {1, 18.5, 23}, {2, 23.5, 29.5}};

void writeWav(const std::filesystem::path& file, const std::vector<float>& samples) {
    const auto bytes = AudioWAV::data(samples, testing_support::kToneSampleRate, false);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> speakers(const DiarizationResult& result) {
    std::set<std::string> ids;
    for (const auto& segment : result.segments)
        ids.insert(segment.speakerId);
    return ids;
}

DERResult der(const std::vector<ToneTurn>& script, const DiarizationResult& result) {
    return DiarizationDER::compute(testing_support::referenceOf(script),
                                   testing_support::hypothesisOf(result.segments), 0.01, 0);
}

// Every edge of the script's turns (same-speaker turns that touch taken as one) lies within 0.1 s of an edge
// of the result, except where the turn overlaps another speaker's: exclusive turns give that time to one of
// them.
void expectEdgesNear(const std::vector<ToneTurn>& script, const DiarizationResult& result) {
    std::vector<ToneTurn> merged;
    for (const auto& turn : script) {
        auto same = std::find_if(merged.begin(), merged.end(), [&](const ToneTurn& t) {
            return t.speaker == turn.speaker && (t.end == turn.start || t.start == turn.end);
        });
        if (same != merged.end()) {
            same->start = std::min(same->start, turn.start);
            same->end = std::max(same->end, turn.end);
        } else {
            merged.push_back(turn);
        }
    }
    std::vector<double> edges;
    for (const auto& s : result.segments) {
        edges.push_back(s.startTimeSeconds);
        edges.push_back(s.endTimeSeconds);
    }
    for (const auto& turn : merged) {
        for (const double edge : {turn.start, turn.end}) {
            const bool inOverlap = std::any_of(merged.begin(), merged.end(), [&](const ToneTurn& other) {
                return other.speaker != turn.speaker && other.start < turn.end && other.end > turn.start &&
                       other.start <= edge && edge <= other.end;
            });
            if (inOverlap)
                continue;
            const bool near =
                std::any_of(edges.begin(), edges.end(), [&](double e) { return std::fabs(e - edge) < 0.1; });
            EXPECT_TRUE(near) << "script edge " << edge;
        }
    }
}

std::vector<std::filesystem::path> streamingFiles(const std::filesystem::path& cacheHome) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(cacheHome, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename().string().starts_with("corvenna-streaming-"))
            files.push_back(it->path());
    }
    return files;
}

class OfflineDiarizerManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<OfflineDiarizerManager> ready(OfflineDiarizerConfig config = {}) {
        auto manager = std::make_unique<OfflineDiarizerManager>(std::move(config));
        manager->initialize(testing_support::tinyOfflineDiarizerModels());
        return manager;
    }
    std::filesystem::path wav(const std::string& name, const std::vector<ToneTurn>& script, double seconds) {
        const auto file = temp / name;
        writeWav(file, testing_support::toneScript(script, seconds));
        return file;
    }

    testing_support::TempDir temp;
    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (temp / "cache").c_str()};
    testing_support::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").c_str()};
};

TEST_F(OfflineDiarizerManagerTest, DiarizesATwoSpeakerMinuteFromAFile) {
    const auto file = wav("minute.wav", kMinute, 60);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    auto manager = ready();
    const auto result = manager->process(
        file, [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
    const auto score = der(kMinute, result);
    EXPECT_LT(score.der, 0.05);
    EXPECT_EQ(score.mapping, (std::map<std::string, std::string>{{"S1", "A"}, {"S2", "B"}}));
    EXPECT_EQ(speakers(result), (std::set<std::string>{"S1", "S2"}));
    expectEdgesNear(kMinute, result);
    ASSERT_EQ(progress.size(), 30u);
    for (std::size_t i = 0; i < progress.size(); ++i)
        EXPECT_EQ(progress[i], (std::pair<std::int64_t, std::int64_t>(static_cast<std::int64_t>(i) + 1, 30)));
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    EXPECT_EQ(result.speakerDatabase->at("S1"), result.segments.front().embedding);
    EXPECT_FALSE(result.chunkEmbeddings);
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->modelCompilationSeconds, 0.25);
    EXPECT_GT(result.timings->audioLoadingSeconds, 0);
    EXPECT_GE(result.timings->postProcessingSeconds, 0);
    EXPECT_TRUE(streamingFiles(temp / "cache").empty());
}

TEST_F(OfflineDiarizerManagerTest, WithoutExclusiveTurnsTheOverlapKeepsBothSpeakers) {
    OfflineDiarizerConfig config;
    config.postProcessing.exclusiveSegments = false;
    auto manager = ready(config);
    const auto result = manager->process(testing_support::toneScript(kMinute, 60));
    EXPECT_LT(der(kMinute, result).der, 0.01);
}

TEST_F(OfflineDiarizerManagerTest, SpeakersAreNumberedByFirstAppearance) {
    auto manager = ready();
    const auto result = manager->process(wav("three.wav", kThree, 30));
    const auto score = der(kThree, result);
    EXPECT_LT(score.der, 0.05);
    EXPECT_EQ(score.mapping, (std::map<std::string, std::string>{{"S1", "B"}, {"S2", "C"}, {"S3", "A"}}));
    expectEdgesNear(kThree, result);
}

TEST_F(OfflineDiarizerManagerTest, OneSpeaker) {
    const std::vector<ToneTurn> one = {{2, 1, 9}, {2, 10, 19}};
    auto manager = ready();
    const auto result = manager->process(testing_support::toneScript(one, 20));
    EXPECT_EQ(speakers(result), (std::set<std::string>{"S1"}));
    EXPECT_LT(der(one, result).der, 0.05);
}

TEST_F(OfflineDiarizerManagerTest, AnExactSpeakerCountIsHonoured) {
    auto single = ready(OfflineDiarizerConfig::defaults().withSpeakers(1));
    EXPECT_EQ(speakers(single->process(testing_support::toneScript(kThree, 30))),
              (std::set<std::string>{"S1"}));
    auto three = ready(OfflineDiarizerConfig::defaults().withSpeakers(3));
    const auto result = three->process(testing_support::toneScript(kThree, 30));
    EXPECT_EQ(speakers(result), (std::set<std::string>{"S1", "S2", "S3"}));
    EXPECT_LT(der(kThree, result).der, 0.05);
}

TEST_F(OfflineDiarizerManagerTest, ASecondRunGivesTheSameTurnsAndPreparedValuesClusterAgain) {
    auto manager = ready();
    const auto samples = testing_support::toneScript(kThree, 30);
    const auto first = manager->process(samples);
    const auto second = manager->process(samples);
    ASSERT_EQ(first.segments.size(), second.segments.size());
    for (std::size_t i = 0; i < first.segments.size(); ++i) {
        EXPECT_EQ(first.segments[i].speakerId, second.segments[i].speakerId);
        EXPECT_EQ(first.segments[i].startTimeSeconds, second.segments[i].startTimeSeconds);
        EXPECT_EQ(first.segments[i].endTimeSeconds, second.segments[i].endTimeSeconds);
        EXPECT_NE(first.segments[i].id, second.segments[i].id);
    }
    const auto prepared = manager->prepare(samples);
    EXPECT_EQ(prepared.segmentationChunkCount(), 15);
    EXPECT_EQ(prepared.embeddingCount(), static_cast<std::int64_t>(prepared.timedEmbeddings.size()));
    EXPECT_GT(prepared.embeddingCount(), 0);
    EXPECT_EQ(manager->cluster(prepared).segments.size(), first.segments.size());
}

TEST_F(OfflineDiarizerManagerTest, ExportsEmbeddingsAndExposesChunkEmbeddings) {
    OfflineDiarizerConfig config;
    config.exportSettings.embeddingsPath = (temp / "embeddings.json").string();
    config.exposeChunkEmbeddings = true;
    auto manager = ready(config);
    const auto result = manager->process(testing_support::toneScript(kThree, 30));
    ASSERT_TRUE(result.chunkEmbeddings);
    const auto exported = platform::parseJson(testing_support::readFile(temp / "embeddings.json"));
    ASSERT_TRUE(exported.is_array());
    EXPECT_EQ(exported.size(), result.chunkEmbeddings->size());
    for (const auto& row : exported) {
        EXPECT_EQ(row.size(), 9u);
        for (const char* key : {"chunkIndex", "speakerIndex", "startFrame", "endFrame", "startTime",
                                "endTime", "embedding256", "rho128", "cluster"})
            EXPECT_TRUE(row.contains(key)) << key;
    }
    const auto& first = result.chunkEmbeddings->front();
    EXPECT_EQ(first.speakerId, "S1");
    EXPECT_EQ(first.chunkIndex, 0);
    EXPECT_EQ(first.embedding256.size(), 256u);
    EXPECT_EQ(first.rho128.size(), 128u);
    EXPECT_EQ(exported[0]["cluster"], 0);
}

TEST_F(OfflineDiarizerManagerTest, CancelledMidwayLeavesNoThreadNorFileAndTheManagerWorks) {
    const auto file = wav("minute.wav", kMinute, 60);
    auto manager = ready();
    std::stop_source stop;
    EXPECT_THROW(manager->process(
                     file,
                     [&](std::int64_t done, std::int64_t) {
                         if (done == 10)
                             stop.request_stop();
                     },
                     stop.get_token()),
                 platform::CancellationError);
    EXPECT_TRUE(streamingFiles(temp / "cache").empty());
    EXPECT_EQ(speakers(manager->process(file)), (std::set<std::string>{"S1", "S2"}));
}

TEST_F(OfflineDiarizerManagerTest, NoSpeechAndUndecodableFiles) {
    auto manager = ready();
    const std::string noSpeech = "No speech detected in audio";
    EXPECT_EQ(testing_support::failureMessage([&] { manager->process(wav("silence.wav", {}, 5)); }),
              noSpeech);
    EXPECT_EQ(testing_support::failureMessage([&] {
                  manager->process(wav("short.wav", {{0, 0, 0.1}}, 0.1));
              }),
              noSpeech);
    EXPECT_EQ(testing_support::failureMessage([&] { manager->process(wav("empty.wav", {}, 0)); }), noSpeech);
    std::vector<std::int64_t> calls;
    EXPECT_EQ(testing_support::failureMessage([&] {
                  manager->process(std::vector<float>{}, [&](auto done, auto) { calls.push_back(done); });
              }),
              noSpeech);
    EXPECT_TRUE(calls.empty());
    testing_support::writeFile(temp / "noise.wav", "this is not audio at all");
    EXPECT_THROW(manager->process(temp / "noise.wav"), AudioSourceError);
    EXPECT_TRUE(streamingFiles(temp / "cache").empty());
}

TEST_F(OfflineDiarizerManagerTest, NonFiniteSamplesAreRefusedWithTheirTime) {
    auto manager = ready();
    auto samples = testing_support::toneScript(kThree, 30);
    samples[16000 * 17 + 8000] = NAN;
    EXPECT_EQ(testing_support::failureMessage([&] { manager->process(samples); }),
              "Processing failed: Audio sample at 17.500s is not a finite number");
}

TEST_F(OfflineDiarizerManagerTest, ModelsThatDoNotFitAreReportedWithTheirMessages) {
    const auto& tiny = testing_support::tinyOfflineDiarizerModels();
    const auto broken = [](const std::string& name) {
        return testing_support::loadTinyModel(testing_support::brokenOfflineDiarizerModel(name));
    };
    const auto samples = testing_support::toneScript({{0, 0.5, 8}}, 9);
    const auto oneWindow = testing_support::toneScript({{0, 0.2, 1.5}}, 1.5);
    struct Case {
        OfflineDiarizerModels models;
        std::string message;
        const std::vector<float>& audio;
    };
    std::vector<Case> cases;
    auto models = tiny;
    models.segmentationModel = broken("Segmentation4D.mlmodelc");
    cases.push_back(
        {models, "Processing failed: Unexpected segmentation output shape [1, 589, 8, 1]", oneWindow});
    models = tiny;
    models.embeddingModel = broken("Embedding255.mlmodelc");
    cases.push_back({models, "Invalid configuration: Expected 256-dim embeddings, got 255", samples});
    models = tiny;
    models.pldaRhoModel = broken("PldaRho127.mlmodelc");
    cases.push_back({models, "Processing failed: PldaRho model did not produce rho output", samples});
    models = tiny;
    models.fbankModel = broken("FBankWaveform.mlmodelc");
    cases.push_back(
        {models,
         "Processing failed: FBANK model is missing `audio` multiarray input; required for offline pipeline",
         samples});
    for (const auto& c : cases) {
        OfflineDiarizerManager local;
        local.initialize(c.models);
        EXPECT_EQ(testing_support::failureMessage([&] { local.process(c.audio); }), c.message);
        // Still usable with good models afterwards.
        local.initialize(tiny);
        EXPECT_EQ(speakers(local.process(samples)), (std::set<std::string>{"S1"}));
    }
}

TEST_F(OfflineDiarizerManagerTest, ATruncatedModelFileDoesNotLoad) {
    const auto folder = temp / "Truncated.mlmodelc";
    std::filesystem::create_directories(folder);
    const auto bytes = testing_support::readFile(testing_support::tinyOfflineDiarizerFolder() /
                                                 "Segmentation.mlmodelc" / "model.onnx");
    testing_support::writeFile(folder / "model.onnx", bytes.substr(0, bytes.size() / 2));
    EXPECT_THROW(platform::neural::Model::load(folder), platform::neural::ModelLoadError);
}

TEST_F(OfflineDiarizerManagerTest, ClusteringNeedsModelsAndEmbeddings) {
    auto manager = ready();
    auto prepared = manager->prepare(testing_support::toneScript({{0, 1, 8}}, 9));
    OfflineDiarizerManager empty;
    EXPECT_EQ(testing_support::failureMessage([&] { empty.cluster(prepared); }),
              "Model not loaded: offline-diarizer");
    prepared.timedEmbeddings.clear();
    EXPECT_EQ(testing_support::failureMessage([&] { manager->cluster(prepared); }),
              "No speech detected in audio");
    OfflineDiarizerConfig invalid;
    invalid.clustering.threshold = 5;
    auto refused = ready(invalid);
    EXPECT_EQ(testing_support::failureMessage([&] { refused->process(std::vector<float>(16000, 0.1f)); }),
              "Invalid configuration: clustering.threshold must be within (0, 2], got 5.0");
}

TEST_F(OfflineDiarizerManagerTest, TheHostWarningIsLoggedOnlyForItsVersion) {
    const auto warnings = [&](std::optional<int> version) {
        std::vector<std::string> lines;
        platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
            if (entry.category == "OfflineDiarizer" &&
                entry.type != platform::log_sinks::SystemLogType::debug)
                lines.push_back(entry.message);
        });
        OfflineDiarizerManager local({}, [version] { return version; });
        local.initialize(testing_support::tinyOfflineDiarizerModels());
        return lines;
    };
    const auto fourteen = warnings(14);
    ASSERT_EQ(fourteen.size(), 2u);
    EXPECT_TRUE(fourteen[0].starts_with("macOS 14 has a known Apple BNNS bug"));
    EXPECT_EQ(fourteen[1], "Offline diarizer models initialized");
    EXPECT_EQ(warnings(15), (std::vector<std::string>{"Offline diarizer models initialized"}));
    EXPECT_EQ(warnings(std::nullopt), (std::vector<std::string>{"Offline diarizer models initialized"}));
}

} // namespace
} // namespace corvenna
