#include "app/capture/audio_snapshot_error.h"
#include "app/dictation/dictation_test_support.h"
#include "app/dictation/snapshot_provisional_transcription_service.h"
#include "app/library/provider_error.h"
#include "testing/doubles/capture_doubles.h"
#include "testing/eventually.h"
#include "testing/platform/manual_main_queue.h"

#include <deque>
#include <gtest/gtest.h>
#include <thread>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

class ProvisionalPreviews : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = std::make_unique<TempDir>();
        speech_ = test_media::speak(*media_ / "speech.wav", "Preview of the running dictation.");
    }
    static void TearDownTestSuite() { media_.reset(); }

    // What each call of the snapshot source does, in order; once the script is used up it makes snapshots.
    enum class Step { snapshot, notReady, noRecording };

    ProvisionalTranscriptionService::SnapshotProvider source() {
        return [this]() -> platform::Task<std::filesystem::path> {
            snapshotTimes.push_back(queue.now());
            Step step = Step::snapshot;
            if (!script.empty()) {
                step = script.front();
                script.pop_front();
            }
            if (step == Step::notReady)
                throw AudioSnapshotError::notReady();
            if (step == Step::noRecording)
                throw ProviderError("No recording is active.");
            const auto file = dir / ("preview-" + std::to_string(snapshotTimes.size()) + ".wav");
            std::filesystem::copy_file(speech_, file);
            snapshots.push_back(file);
            co_return file;
        };
    }

    TranscriptionRequest request(const std::filesystem::path& tool) {
        if (!std::filesystem::exists(dir / "model.bin"))
            testing_support::writeFile(dir / "model.bin", "ggml");
        TranscriptionRequest r;
        r.provider = "local";
        r.localExecutable = tool.string();
        r.localModel = (dir / "model.bin").string();
        r.language = "en";
        return r;
    }

    void start(ProvisionalTranscriptionService& provisional, const TranscriptionRequest& r) {
        provisional.start(
            source(), r, [this](const std::string& text) { updates.push_back(text); },
            [this](const std::string& text) { warnings.push_back(text); });
    }

    bool snapshotsRemain() const {
        for (const auto& file : snapshots) {
            if (std::filesystem::exists(file))
                return true;
        }
        return false;
    }

    void reply(const std::string& text) {
        testing_support::writeFile(dir / "reply.json", dictation_test::whisperReply(text));
    }

    static std::unique_ptr<TempDir> media_;
    static std::filesystem::path speech_;

    TempDir dir;
    testing_support::ScopedEnv cache_{"XDG_CACHE_HOME", (dir / "cache").c_str()};
    platform::ManualMainQueue queue;
    SnapshotProvisionalTranscriptionService service{queue};
    std::deque<Step> script;
    std::vector<platform::MainQueue::TimePoint> snapshotTimes;
    std::vector<std::filesystem::path> snapshots;
    std::vector<std::string> updates;
    std::vector<std::string> warnings;
};

std::unique_ptr<TempDir> ProvisionalPreviews::media_;
std::filesystem::path ProvisionalPreviews::speech_;

TEST_F(ProvisionalPreviews, ACaptureShorterThanSixSecondsGetsNothing) {
    reply("too early");
    start(service, request(dictation_test::fakeWhisperCli(dir.path())));
    queue.advance(5900ms);
    service.stop();
    queue.runUntilIdle(true);
    EXPECT_TRUE(snapshotTimes.empty());
    EXPECT_TRUE(updates.empty());
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(service.task().isValid());
}

TEST_F(ProvisionalPreviews, EachPreviewComesSixSecondsAfterThePreviousPassAndReplacesIt) {
    const auto tool = dictation_test::fakeWhisperCli(
        dir.path(), "n=$(grep -c -- '^--$' '" + dir.path().string() + "/calls.log')\ncp '" +
                        dir.path().string() + "/reply-'\"$n\".json \"$out.json\"");
    testing_support::writeFile(dir / "reply-1.json", dictation_test::whisperReply("Preview of"));
    testing_support::writeFile(dir / "reply-2.json", dictation_test::whisperReply(""));
    testing_support::writeFile(dir / "reply-3.json", dictation_test::whisperReply("the running dictation."));
    const auto started = queue.now();
    start(service, request(tool));

    ASSERT_TRUE(queue.runUntil([&] { return updates.size() == 2; }));
    EXPECT_EQ(updates, (std::vector<std::string>{"Preview of", "the running dictation."}))
        << "an empty preview calls nothing; each text comes unchanged, not merged";
    ASSERT_EQ(snapshotTimes.size(), 3u);
    EXPECT_EQ(snapshotTimes[0] - started, 6s);
    EXPECT_EQ(snapshotTimes[1] - started, 12s);
    EXPECT_EQ(snapshotTimes[2] - started, 18s);
    EXPECT_FALSE(snapshotsRemain()) << "every snapshot file is deleted when its pass ends";
    const auto calls = dictation_test::whisperCalls(dir.path());
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(dictation_test::argumentAfter(calls[0], "-l"), "en");
    EXPECT_TRUE(warnings.empty());
    service.stop();
    queue.runUntilIdle(true);
}

TEST_F(ProvisionalPreviews, MissingAudioIsRetriedTwiceAndReportedTheThirdTime) {
    struct Case {
        const char* name;
        std::deque<Step> script;
        std::size_t attempts; // before the loop ends or the first preview arrives
        std::vector<std::string> warnings;
        bool preview;
    } cases[] = {
        {"two misses, then audio", {Step::notReady, Step::notReady}, 3, {}, true},
        {"three misses in a row",
         {Step::notReady, Step::notReady, Step::notReady},
         3,
         {"No audio samples are available for live previews yet. The full recording continues."},
         false},
        {"no recording", {Step::noRecording}, 1, {"No recording is active."}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = c.script;
        snapshotTimes.clear();
        updates.clear();
        warnings.clear();
        reply("Hello");
        start(service, request(dictation_test::fakeWhisperCli(dir.path())));
        if (c.preview) {
            ASSERT_TRUE(queue.runUntil([&] { return !updates.empty(); }));
            service.stop();
        }
        queue.runUntilIdle(true);
        EXPECT_TRUE(service.task().isDone()) << "the loop has ended";
        EXPECT_EQ(snapshotTimes.size(), c.attempts);
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(updates.size(), c.preview ? 1u : 0u);
    }
}

TEST_F(ProvisionalPreviews, AFailedTranscriptionIsReportedOnceAndEndsThePreviews) {
    start(service, request(dictation_test::fakeWhisperCli(dir.path(), "exit 3")));
    queue.runUntilIdle(true);
    EXPECT_TRUE(service.task().isDone());
    EXPECT_EQ(snapshotTimes.size(), 1u);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "whisper-cli exited with status 3. Check the executable, model and available memory."}));
    EXPECT_TRUE(updates.empty());
    EXPECT_FALSE(snapshotsRemain());
}

TEST_F(ProvisionalPreviews, StoppingDuringATranscriptionDeliversNothingAndDeletesTheSnapshot) {
    const auto pidFile = dir / "pid";
    start(service, request(dictation_test::fakeWhisperCli(dir.path(), "echo $$ > '" + pidFile.string() +
                                                                          "'\nexec sleep 600")));
    queue.advance(6s);
    ASSERT_EQ(snapshotTimes.size(), 1u);
    ASSERT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(pidFile); }))
        << "the tool is transcribing the snapshot";

    const auto loop = service.task();
    service.stop();
    EXPECT_FALSE(service.task().isValid());
    ASSERT_TRUE(queue.runUntil([&] { return loop.isDone(); }));
    EXPECT_TRUE(updates.empty());
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(snapshotsRemain());
}

TEST_F(ProvisionalPreviews, ASecondStartEndsTheFirstLoopWithoutItsCallbacks) {
    reply("Second loop");
    start(service, request(dictation_test::fakeWhisperCli(dir.path())));
    queue.advance(3s);
    std::vector<std::string> secondUpdates;
    service.start(
        source(), request(dictation_test::fakeWhisperCli(dir.path())),
        [&](const std::string& text) { secondUpdates.push_back(text); },
        [this](const std::string& text) { warnings.push_back(text); });
    ASSERT_TRUE(queue.runUntil([&] { return !secondUpdates.empty(); }));
    EXPECT_EQ(secondUpdates, (std::vector<std::string>{"Second loop"}));
    EXPECT_TRUE(updates.empty()) << "the first loop was cancelled before its first pass";
    EXPECT_EQ(snapshotTimes.size(), 1u);
    service.stop();
    queue.runUntilIdle(true);
}

TEST_F(ProvisionalPreviews, ARecorderThatIsNotRecordingEndsThePreviewsAfterTheFirstWait) {
    doubles::FakeAudioRecorder recorder;
    const auto started = queue.now();
    service.start(
        recorder, request(dictation_test::fakeWhisperCli(dir.path())),
        [this](const std::string& text) { updates.push_back(text); },
        [this](const std::string& text) { warnings.push_back(text); });
    queue.runUntilIdle(true);
    EXPECT_EQ(queue.now() - started, 6s);
    EXPECT_EQ(warnings, (std::vector<std::string>{"No recording is active."}));
    EXPECT_TRUE(service.task().isDone());
}

} // namespace
} // namespace vellorquin
