#include "app/library/provider_error.h"
#include "app/meetings/engine_offline_diarization_service.h"
#include "app/meetings/hub_diarization_model_service.h"
#include "platform/crypto.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tone_script.h"

#include <gtest/gtest.h>
#include <set>

namespace vellorquin {
namespace {

using testing_support::ToneTurn;

std::string pldaDocument(const std::string& base64) {
    return R"({"tensors":{"mu":{"data_base64":"AAAA"},"psi":{"data_base64":")" + base64 + R"("}}})";
}

TEST(SpeakerPLDAParameters, DecodesLittleEndianFloatsAndRefusesOtherShapes) {
    const std::string two = std::string("\x00\x00\x80\x3f", 4) + std::string("\x00\x00\x00\xc0", 4); // 1, -2
    EXPECT_EQ(
        EngineOfflineDiarizationService::decodePLDAPsi(pldaDocument(platform::crypto::base64Encode(two))),
        (std::vector<double>{1.0, -2.0}));
    EXPECT_TRUE(EngineOfflineDiarizationService::decodePLDAPsi(pldaDocument("")).empty());
    for (const std::string& bad : {
             pldaDocument(platform::crypto::base64Encode(std::string(10, 'x'))), // not a multiple of 4
             pldaDocument("not base64!"),
             std::string(R"([1, 2])"),
             std::string(R"({"tensors": []})"),
             std::string(R"({"tensors": {"mu": {}}})"),
             std::string(R"({"tensors": {"psi": {"data_base64": 12}}})"),
         }) {
        try {
            EngineOfflineDiarizationService::decodePLDAPsi(bad);
            ADD_FAILURE() << bad;
        } catch (const ProviderError& error) {
            EXPECT_STREQ(error.what(), "Speaker PLDA parameters could not be read.") << bad;
        }
    }
    EXPECT_THROW(EngineOfflineDiarizationService::decodePLDAPsi("{not json"), platform::JsonDecodeError);
}

class EngineOfflineDiarizationServiceTest : public ::testing::Test {
protected:
    EngineOfflineDiarizationServiceTest() {
        copyModels(dir / "models-a");
        catalogue = SpeakerModelCatalogue::fromFolder(dir / "models-a", "speaker-diarization-onnx", "test");
        copyModels(dir / "models-b");
        // Two speakers over twenty seconds: a 1000-Hz voice, a 2000-Hz voice, the first again.
        recording = testing_support::writeToneWav(
            dir / "meeting.wav",
            testing_support::toneScript({{0, 0.5, 7}, {1, 7.5, 14}, {0, 14.5, 19.5}}, 20));
    }
    void copyModels(const std::filesystem::path& to) const {
        std::filesystem::copy(testing_support::onnxTestModel("offline_diarizer"), to,
                              std::filesystem::copy_options::recursive);
    }

    // Runs one call to its end on the main queue; the failure's message, or "ok" with the turns in `turns`.
    std::string run(const std::filesystem::path& models, bool cancel = false) {
        turns.clear();
        auto handle = platform::spawn(queue, [&]() { return service.ranges(recording, models); });
        if (cancel)
            handle.cancel();
        EXPECT_TRUE(queue.runUntil([&] { return handle.isDone(); }, std::chrono::minutes(5)));
        try {
            turns = handle.result();
            return "ok";
        } catch (const std::exception& error) {
            return error.what();
        }
    }
    std::size_t temporaryEntries() const {
        return testing_support::entryCount(platform::paths::temporaryFolder());
    }

    testing_support::TempDir dir;
    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").c_str()};
    testing_support::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    platform::ManualMainQueue queue;
    SpeakerModelCatalogue catalogue;
    std::filesystem::path recording;
    EngineOfflineDiarizationService service{[this](const std::filesystem::path& folder) {
        HubDiarizationModelService::verify(folder, catalogue);
    }};
    std::vector<SpeakerTimeRange> turns;
};

TEST_F(EngineOfflineDiarizationServiceTest, FindsTheTwoSpeakersOfARecording) {
    ASSERT_EQ(run(dir / "models-a"), "ok");
    std::set<std::string> speakers;
    for (const SpeakerTimeRange& turn : turns)
        speakers.insert(turn.speaker);
    EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S2"}));
    ASSERT_FALSE(turns.empty());
    EXPECT_EQ(turns.front().speaker, "S1");
    EXPECT_NEAR(turns.front().start, 0.5, 0.6);
    EXPECT_EQ(temporaryEntries(), 0u); // the working folder went with the call
}

TEST_F(EngineOfflineDiarizationServiceTest, LoadsOncePerFolderAndKeepsTheDiarizerWhenALoadFails) {
    ASSERT_EQ(run(dir / "models-a"), "ok");
    ASSERT_EQ(run(dir / "models-a"), "ok");
    EXPECT_EQ(service.loadCount(), 1);
    ASSERT_EQ(run(dir / "models-b"), "ok");
    EXPECT_EQ(service.loadCount(), 2);

    // A folder whose PLDA file has the catalogue's size and digest but a broken shape cannot exist, so the
    // check is widened for this folder: its load fails and the diarizer of models-b stays.
    copyModels(dir / "models-c");
    testing_support::writeFile(dir / "models-c" / "plda-parameters.json", pldaDocument("AAAAAAA="));
    catalogue = SpeakerModelCatalogue::fromFolder(dir / "models-c", "speaker-diarization-onnx", "test");
    EXPECT_EQ(run(dir / "models-c"), "Speaker PLDA parameters could not be read.");
    EXPECT_EQ(service.loadCount(), 2);
    catalogue = SpeakerModelCatalogue::fromFolder(dir / "models-b", "speaker-diarization-onnx", "test");
    ASSERT_EQ(run(dir / "models-b"), "ok");
    EXPECT_EQ(service.loadCount(), 2);
}

TEST_F(EngineOfflineDiarizationServiceTest, AChangedModelFileFailsEveryCallAtTheCheck) {
    ASSERT_EQ(run(dir / "models-a"), "ok");
    const auto file = dir / "models-a" / "plda-parameters.json";
    std::string content = testing_support::readFile(file);
    content.back() = content.back() == ' ' ? '\n' : ' ';
    testing_support::writeFile(file, content);
    EXPECT_EQ(run(dir / "models-a"), "Speaker model SHA256 verification failed: plda-parameters.json");
    EXPECT_EQ(temporaryEntries(), 0u);
}

TEST_F(EngineOfflineDiarizationServiceTest, FailuresAndCancellationLeaveNoWorkingFolder) {
    testing_support::writeFile(recording, "not audio");
    EXPECT_NE(run(dir / "models-a"), "ok");
    EXPECT_EQ(temporaryEntries(), 0u);
    EXPECT_NE(run(dir / "models-a", true), "ok");
    EXPECT_EQ(temporaryEntries(), 0u);
}

} // namespace
} // namespace vellorquin
