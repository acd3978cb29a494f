#include "app/capture/audio_snapshot_error.h"
#include "app/capture/no_speech_detected.h"
#include "app/library/provider_error.h"
#include "app/transcription/local_whisper_live_service.h"
#include "platform/audio/audio_file_error.h"
#include "platform/audio/wav_writer.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/temp_dir.h"
#include "testing/worker/test_programs.h"

#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using platform::ManualMainQueue;
using platform::Task;
using platform::TaskHandle;
using testing_support::TempDir;
using Service = LocalWhisperLiveService;
using Words = std::vector<LocalWhisperWord>;

const std::string kStoppedMessage = "Local live recognition stopped. The recording continues for recovery.";

// Writes `seconds` of mono float audio: `before` for the first `split` seconds, then `after`.
std::filesystem::path writeWav(const std::filesystem::path& file, double seconds, int rate = 16'000,
                               int channels = 1, float after = 0.25f, double split = 0, float before = 0) {
    platform::audio::WavWriter writer(file, rate, channels, platform::audio::WavSampleFormat::float32);
    const auto frames = static_cast<std::size_t>(seconds * rate + 0.5);
    std::vector<float> samples;
    samples.reserve(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const float value = static_cast<double>(i) < split * rate ? before : after;
        samples.insert(samples.end(), static_cast<std::size_t>(channels), value);
    }
    writer.write(samples);
    writer.close();
    return file;
}

// A worker that answers from a script, records the windows it gets, and can hold its ready line or a
// window until the test lets it go. Every step it reaches is posted to the main queue, which wakes a test
// waiting there.
class FakeWorker final : public ResidentWhisperServing {
public:
    using Answer = std::variant<LocalWhisperReply, std::string>; // a reply, or the message of a failure

    explicit FakeWorker(platform::MainQueue& queue) : queue_(queue) {}

    void script(std::deque<Answer> answers, bool holdReady = false, bool holdInfer = false,
                std::optional<std::string> readyError = std::nullopt) {
        std::lock_guard lock(mutex_);
        answers_ = std::move(answers);
        holdReady_ = holdReady;
        holdInfer_ = holdInfer;
        readyError_ = std::move(readyError);
    }

    void waitUntilReady(std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        readyEntered_ = true;
        queue_.post([] {});
        changed_.wait(lock, stop, [&] { return !holdReady_ || terminations_ > 0; });
        if (stop.stop_requested())
            throw platform::CancellationError();
        if (terminations_ > 0)
            throw ProviderError(kStoppedMessage);
        if (readyError_)
            throw ProviderError(*readyError_);
    }

    LocalWhisperReply infer(std::span<const float> samples, std::stop_token) override {
        std::unique_lock lock(mutex_);
        windows_.emplace_back(samples.begin(), samples.end());
        queue_.post([] {});
        changed_.wait(lock, [&] { return !holdInfer_ || terminations_ > 0; });
        if (terminations_ > 0)
            throw ProviderError(kStoppedMessage);
        if (answers_.empty())
            return {.segments = Words{}};
        const Answer answer = answers_.front();
        answers_.pop_front();
        if (const auto* message = std::get_if<std::string>(&answer))
            throw ProviderError(*message);
        return std::get<LocalWhisperReply>(answer);
    }

    void terminate() override {
        std::lock_guard lock(mutex_);
        ++terminations_;
        changed_.notify_all();
    }

    void letGo() {
        std::lock_guard lock(mutex_);
        holdReady_ = false;
        holdInfer_ = false;
        changed_.notify_all();
    }

    bool readyEntered() {
        std::lock_guard lock(mutex_);
        return readyEntered_;
    }
    std::vector<std::vector<float>> windows() {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    int terminations() {
        std::lock_guard lock(mutex_);
        return terminations_;
    }

private:
    platform::MainQueue& queue_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Answer> answers_;
    bool holdReady_ = false;
    bool holdInfer_ = false;
    std::optional<std::string> readyError_;
    bool readyEntered_ = false;
    std::vector<std::vector<float>> windows_;
    int terminations_ = 0;
};

LocalWhisperReply words(Words list) {
    return {.segments = std::move(list)};
}

LocalWhisperReply silentReply() {
    LocalWhisperReply reply;
    reply.segments = Words{};
    reply.silent = true;
    return reply;
}

// Snapshots of a recording as capture would hand them over: each step is a file of that many seconds
// ending at that time, or no audio yet.
class Snapshots {
public:
    struct Step {
        double seconds;
        double end;
    };

    Snapshots(ManualMainQueue& queue, const TempDir& dir) : queue_(queue), dir_(dir) {}

    void add(std::optional<Step> step) { steps_.push_back(step); }

    Service::SnapshotProducer producer() {
        return [this] { return next(this); };
    }

    LocalWhisperSnapshot make(double seconds, double end) {
        const auto file = writeWav(dir_ / ("snapshot-" + std::to_string(files_.size()) + ".wav"), seconds);
        files_.push_back(file);
        return {file, end};
    }

    const std::vector<std::filesystem::path>& files() const { return files_; }
    const std::vector<ManualMainQueue::TimePoint>& askedAt() const { return askedAt_; }

    bool anyFileLeft() const {
        return std::any_of(files_.begin(), files_.end(),
                           [](const auto& file) { return std::filesystem::exists(file); });
    }

private:
    static Task<LocalWhisperSnapshot> next(Snapshots* self) {
        self->askedAt_.push_back(self->queue_.now());
        if (self->steps_.empty())
            throw AudioSnapshotError::notReady();
        const auto step = self->steps_.front();
        self->steps_.pop_front();
        if (!step)
            throw AudioSnapshotError::notReady();
        co_return self->make(step->seconds, step->end);
    }

    ManualMainQueue& queue_;
    const TempDir& dir_;
    std::deque<std::optional<Step>> steps_;
    std::vector<std::filesystem::path> files_;
    std::vector<ManualMainQueue::TimePoint> askedAt_;
};

class LocalWhisperLiveServiceTest : public ::testing::Test {
protected:
    static constexpr const char* kExecutable = "/resources/bin/vellorquin-live";

    void SetUp() override {
        makeService([](const std::string&) { return std::filesystem::path(kExecutable); });
    }

    void makeService(Service::Runtime runtime) {
        service_ = std::make_unique<Service>(
            [this](const std::filesystem::path& executable, const std::string& model,
                   const std::string& language) {
                calls_.emplace_back(executable, model, language);
                if (launchError_)
                    throw platform::SystemError(*launchError_, ENOENT);
                auto worker = std::make_shared<FakeWorker>(queue_);
                worker->script(nextScript_.answers, nextScript_.holdReady, nextScript_.holdInfer,
                               nextScript_.readyError);
                workers_.push_back(worker);
                return worker;
            },
            std::move(runtime));
        service_->setOnStateChange([this] { states_.push_back(service_->state()); });
    }

    // Runs a task of the service to its end on the queue.
    template <class F> auto run(F makeTask) {
        auto handle = platform::spawn(queue_, std::move(makeTask));
        EXPECT_TRUE(queue_.runUntil([&] { return handle.isDone(); }));
        return handle;
    }

    TaskHandle<void> startSession(Snapshots& snapshots) {
        return run([&] {
            return service_->start(
                "/models/ggml-base.bin", "en", snapshots.producer(),
                [this](const std::string& text) { updates_.push_back(text); },
                [this](const std::string& message) { errors_.push_back(message); });
        });
    }

    struct Script {
        std::deque<FakeWorker::Answer> answers{};
        bool holdReady = false;
        bool holdInfer = false;
        std::optional<std::string> readyError{};
    };

    ManualMainQueue queue_;
    TempDir dir_;
    std::unique_ptr<Service> service_;
    Script nextScript_;
    std::optional<std::string> launchError_;
    std::vector<std::tuple<std::filesystem::path, std::string, std::string>> calls_;
    std::vector<std::shared_ptr<FakeWorker>> workers_;
    std::vector<std::string> states_;
    std::vector<std::string> updates_;
    std::vector<std::string> errors_;
};

TEST_F(LocalWhisperLiveServiceTest, WarmLoadsOneWorkerAndKeepsItResident) {
    EXPECT_EQ(service_->state(), "Local live model not loaded");
    auto first = platform::spawn(queue_, [&] { return service_->warm("/models/ggml-base.bin", "en"); });
    auto second = platform::spawn(queue_, [&] { return service_->warm("/models/ggml-base.bin", "en"); });
    ASSERT_TRUE(queue_.runUntil([&] { return first.isDone() && second.isDone(); }));
    EXPECT_NO_THROW(first.result());
    EXPECT_NO_THROW(second.result());

    ASSERT_EQ(calls_.size(), 1u) << "the second warm-up shared the first";
    EXPECT_EQ(calls_[0], std::make_tuple(std::filesystem::path(kExecutable),
                                         std::string("/models/ggml-base.bin"), std::string("en")));
    EXPECT_EQ(states_, (std::vector<std::string>{"Local live model released", "Warming local Whisper…",
                                                 "Local Whisper ready · model resident in memory"}));
    EXPECT_TRUE(service_->loadSeconds().has_value());

    states_.clear();
    EXPECT_NO_THROW(run([&] { return service_->warm("/models/ggml-base.bin", "en"); }).result());
    EXPECT_EQ(calls_.size(), 1u);
    EXPECT_TRUE(states_.empty());
    EXPECT_EQ(workers_[0]->terminations(), 0);
}

TEST_F(LocalWhisperLiveServiceTest, WarmWithAnotherModelOrLanguageReplacesTheWorker) {
    run([&] { return service_->warm("/models/ggml-base.bin", "en"); }).result();
    const std::tuple<std::string, std::string> next[] = {{"/models/ggml-base.bin", "de"},
                                                         {"/models/ggml-small.bin", "de"}};
    for (const auto& [model, language] : next) {
        SCOPED_TRACE(model + " " + language);
        states_.clear();
        run([&] { return service_->warm(model, language); }).result();
        EXPECT_EQ(std::get<1>(calls_.back()), model);
        EXPECT_EQ(std::get<2>(calls_.back()), language);
        EXPECT_EQ(workers_[workers_.size() - 2]->terminations(), 1) << "the old worker was stopped";
        EXPECT_EQ(states_, (std::vector<std::string>{"Local live model released", "Warming local Whisper…",
                                                     "Local Whisper ready · model resident in memory"}));
    }
    EXPECT_EQ(workers_.size(), 3u);
}

TEST_F(LocalWhisperLiveServiceTest, WarmWithoutTheWorkerOrAnAbsoluteModelFileStartsNothing) {
    makeService(Service::defaultRuntime);
    testing_support::writeFile(dir_ / "model.bin", "weights");
    const std::string relative = "models/ggml-base.bin";
    for (const std::string& model : {relative, (dir_ / "missing.bin").string(), std::string()}) {
        SCOPED_TRACE(model);
        auto handle = run([&] { return service_->warm(model, "en"); });
        try {
            handle.result();
            ADD_FAILURE() << "no error";
        } catch (const ProviderError& e) {
            EXPECT_STREQ(e.what(), "Local live requires the bundled helper and a downloaded GGML model");
        }
        EXPECT_EQ(service_->state(), "Local live requires the bundled helper and a downloaded GGML model");
    }
    EXPECT_TRUE(calls_.empty());
}

TEST_F(LocalWhisperLiveServiceTest, AFailedWarmUpSaysWhyAndTheNextOneStartsAfresh) {
    struct Case {
        const char* name;
        std::optional<std::string> launchError;
        std::optional<std::string> readyError;
        std::string state;
    };
    const Case cases[] = {
        {"launch", "Could not start /resources/bin/vellorquin-live: No such file or directory", std::nullopt,
         "Local live model unavailable: Could not start /resources/bin/vellorquin-live: No such file or "
         "directory"},
        {"ready line", std::nullopt, "Unsupported local live protocol.",
         "Local live model unavailable: Unsupported local live protocol."},
        {"exit before ready", std::nullopt, kStoppedMessage,
         "Local live model unavailable: " + kStoppedMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launchError_ = c.launchError;
        nextScript_ = {.readyError = c.readyError};
        const std::size_t made = workers_.size();
        auto handle = run([&] { return service_->warm("/models/ggml-base.bin", "en"); });
        EXPECT_ANY_THROW(handle.result());
        EXPECT_EQ(service_->state(), c.state);
        if (workers_.size() > made) {
            EXPECT_EQ(workers_.back()->terminations(), 1) << "the failed worker was stopped";
        }

        launchError_.reset();
        nextScript_ = {};
        EXPECT_NO_THROW(run([&] { return service_->warm("/models/ggml-base.bin", "en"); }).result());
        EXPECT_EQ(service_->state(), "Local Whisper ready · model resident in memory");
        service_->release();
    }
}

TEST_F(LocalWhisperLiveServiceTest, ReleaseDuringAWarmUpFailsItAndLeavesNoWorker) {
    nextScript_ = {.holdReady = true};
    auto warming = platform::spawn(queue_, [&] { return service_->warm("/models/ggml-base.bin", "en"); });
    ASSERT_TRUE(queue_.runUntil([&] { return !workers_.empty() && workers_[0]->readyEntered(); }));
    service_->release();
    ASSERT_TRUE(queue_.runUntil([&] { return warming.isDone(); }));
    EXPECT_ANY_THROW(warming.result());
    queue_.runUntilIdle(true);
    EXPECT_EQ(service_->state(), "Local live model released");
    EXPECT_GE(workers_[0]->terminations(), 1);
    EXPECT_FALSE(service_->loadSeconds().has_value());

    // Nothing is left resident: the next warm-up makes a new worker.
    nextScript_ = {};
    run([&] { return service_->warm("/models/ggml-base.bin", "en"); }).result();
    EXPECT_EQ(workers_.size(), 2u);
}

TEST_F(LocalWhisperLiveServiceTest, TheLiveLoopReadsTheRecordingEveryIntervalAndReportsTheMergedText) {
    nextScript_.answers = {words({{0.2, 0.6, "Hello"}, {0.7, 1.1, " world."}}),
                           words({{0.5, 1.0, " again"}})};
    Snapshots snapshots(queue_, dir_);
    snapshots.add(std::nullopt); // no audio yet
    snapshots.add(std::nullopt);
    snapshots.add(Snapshots::Step{2.0, 2.0});
    snapshots.add(Snapshots::Step{14.0, 14.0});
    startSession(snapshots).result();
    const auto started = queue_.now();

    ASSERT_TRUE(queue_.runUntil([&] { return updates_.size() == 2; }));
    EXPECT_EQ(updates_, (std::vector<std::string>{"Hello world.", "Hello world. again"}));
    ASSERT_EQ(snapshots.askedAt().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(snapshots.askedAt()[i] - started, (i + 1) * Service::kInterval);
    const auto windows = workers_[0]->windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].size(), 32'000u);
    EXPECT_EQ(windows[1].size(), 192'000u) << "only the last 12 s go to the worker";
    EXPECT_FALSE(snapshots.anyFileLeft());
    EXPECT_TRUE(service_->inferenceSeconds().has_value());
    EXPECT_TRUE(errors_.empty());

    service_->stopSession();
    queue_.runUntilIdle(true);
    EXPECT_EQ(snapshots.askedAt().size(), 4u) << "the loop ended with the session";
    EXPECT_EQ(updates_.size(), 2u);
    EXPECT_EQ(service_->state(), "Local Whisper ready · model resident in memory");
    EXPECT_EQ(workers_[0]->terminations(), 0);
}

TEST_F(LocalWhisperLiveServiceTest, FinishReturnsTheTextWhenTheSessionCoversTheRecording) {
    struct Case {
        const char* name;
        double seconds;
        LocalWhisperReply reply;
        std::string text;  // empty: an error is expected
        std::string error; // the message, or "no speech"
    };
    const std::vector<Case> cases = {
        {"one window over the whole recording", 3.0, words({{0.5, 1.0, " Done."}}), "Done.", ""},
        {"a recording shorter than the smallest window", 0.05, words({{0.0, 0.04, "Hi"}}), "Hi", ""},
        {"a recording longer than one window", 20.0, words({{0.5, 1.0, "Late"}}), "",
         "Live recognition did not cover all audio; completing the saved recording locally."},
        {"a silent recording", 3.0, silentReply(), "", "no speech"},
        {"a reply without segments", 3.0, {}, "", "no speech"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nextScript_.answers = {c.reply};
        Snapshots snapshots(queue_, dir_);
        startSession(snapshots).result();
        const LocalWhisperSnapshot final = snapshots.make(c.seconds, c.seconds);
        auto finished = run([&] { return service_->finish(final); });
        if (c.error.empty()) {
            EXPECT_EQ(finished.result(), c.text);
        } else if (c.error == "no speech") {
            EXPECT_THROW(finished.result(), NoSpeechDetected);
        } else {
            try {
                finished.result();
                ADD_FAILURE() << "no error";
            } catch (const ProviderError& e) {
                EXPECT_EQ(e.what(), c.error);
            }
        }
        EXPECT_FALSE(std::filesystem::exists(final.path));
        service_->release();
    }
}

TEST_F(LocalWhisperLiveServiceTest, AShortRecordingIsPaddedAtItsStart) {
    Snapshots snapshots(queue_, dir_);
    startSession(snapshots).result();
    run([&] { return service_->finish(snapshots.make(0.05, 0.05)); }).completion();
    const auto windows = workers_[0]->windows();
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_EQ(windows[0].size(), 1'600u);
    EXPECT_EQ(windows[0][0], 0.0f);
    EXPECT_EQ(windows[0][799], 0.0f);
    EXPECT_EQ(windows[0][800], 0.25f);
    EXPECT_EQ(windows[0][1'599], 0.25f);
}

TEST_F(LocalWhisperLiveServiceTest, AWorkerFailureEndsTheSessionOnceAndFinishAsksForRecovery) {
    nextScript_.answers = {std::string(kStoppedMessage)};
    Snapshots snapshots(queue_, dir_);
    snapshots.add(Snapshots::Step{2.0, 2.0});
    snapshots.add(Snapshots::Step{3.5, 3.5});
    startSession(snapshots).result();
    ASSERT_TRUE(queue_.runUntil([&] { return !errors_.empty(); }));
    queue_.advance(10s);
    EXPECT_EQ(errors_,
              std::vector<std::string>{kStoppedMessage + " Stop will finish the saved recording locally."});
    EXPECT_EQ(snapshots.askedAt().size(), 1u) << "the loop ended and restarted nothing";
    EXPECT_EQ(service_->state(), "Local live recognition unavailable; the full recording is preserved");
    EXPECT_EQ(workers_[0]->terminations(), 1);
    EXPECT_TRUE(updates_.empty());

    const LocalWhisperSnapshot final = snapshots.make(4.0, 4.0);
    auto finished = run([&] { return service_->finish(final); });
    try {
        finished.result();
        ADD_FAILURE() << "no error";
    } catch (const ProviderError& e) {
        EXPECT_STREQ(e.what(), "Local live recognition needs full-audio recovery.");
    }
    EXPECT_FALSE(snapshots.anyFileLeft());

    // The next session starts a new worker.
    Snapshots next(queue_, dir_);
    startSession(next).result();
    EXPECT_EQ(workers_.size(), 2u);
    EXPECT_EQ(service_->state(), "Local Whisper ready · model resident in memory");
}

TEST_F(LocalWhisperLiveServiceTest, StopSessionDuringAWindowDiscardsItsResult) {
    nextScript_ = {.answers = {words({{0.2, 0.6, "Hello"}})}, .holdInfer = true};
    Snapshots snapshots(queue_, dir_);
    snapshots.add(Snapshots::Step{2.0, 2.0});
    startSession(snapshots).result();
    ASSERT_TRUE(queue_.runUntil([&] { return workers_[0]->windows().size() == 1; }));
    service_->stopSession();
    workers_[0]->letGo();
    queue_.runUntilIdle(true);
    EXPECT_TRUE(updates_.empty());
    EXPECT_TRUE(errors_.empty());
    EXPECT_FALSE(snapshots.anyFileLeft());
    EXPECT_EQ(workers_[0]->terminations(), 0) << "the worker stays resident";
    EXPECT_EQ(service_->state(), "Local Whisper ready · model resident in memory");
}

TEST_F(LocalWhisperLiveServiceTest, FinishMergesTheWindowAlreadyInTheWorker) {
    // The window in flight covers [0, 12]; the final one [1, 13] aligns on its word. Had the first been
    // dropped, the final window would leave a gap at the start and the text could not stand.
    nextScript_ = {
        .answers = {words({{1.0, 1.5, "alpha"}}), words({{0.0, 0.5, "Alpha,"}, {1.0, 1.5, "beta"}})},
        .holdInfer = true};
    Snapshots snapshots(queue_, dir_);
    snapshots.add(Snapshots::Step{12.0, 12.0});
    startSession(snapshots).result();
    ASSERT_TRUE(queue_.runUntil([&] { return workers_[0]->windows().size() == 1; }));

    auto finished = platform::spawn(queue_, [&] { return service_->finish(snapshots.make(13.0, 13.0)); });
    workers_[0]->letGo();
    ASSERT_TRUE(queue_.runUntil([&] { return finished.isDone(); }));
    EXPECT_EQ(finished.result(), "alpha beta");
    EXPECT_TRUE(updates_.empty()) << "the window in flight produced no update";
    EXPECT_EQ(workers_[0]->windows().size(), 2u);
    EXPECT_FALSE(snapshots.anyFileLeft());
}

TEST_F(LocalWhisperLiveServiceTest, DestroyingTheServiceStopsItsWorker) {
    Snapshots snapshots(queue_, dir_);
    snapshots.add(Snapshots::Step{2.0, 2.0});
    startSession(snapshots).result();
    const auto worker = workers_[0];
    service_.reset();
    queue_.runUntilIdle(true);
    EXPECT_EQ(worker->terminations(), 1);
    EXPECT_TRUE(worker->windows().empty());
}

TEST(LocalWhisperLiveServiceSamples, TakesTheLastTwelveSecondsAsSixteenKilohertzMono) {
    TempDir dir;
    struct Case {
        const char* name;
        double seconds;
        int rate;
        int channels;
        double split; // seconds of silence before the value 0.25
        std::size_t count;
        std::size_t zerosInFront;
    };
    const Case cases[] = {
        {"3 s", 3.0, 16'000, 1, 0, 48'000, 0},
        {"20 s, the first 8 s silent", 20.0, 16'000, 1, 8.0, 192'000, 0},
        {"exactly 12 s", 12.0, 16'000, 1, 0, 192'000, 0},
        {"20 s stereo at 48 kHz", 20.0, 48'000, 2, 8.0, 192'000, 0},
        {"0.05 s: padded", 0.05, 16'000, 1, 0, 1'600, 800},
        {"nothing recorded", 0.0, 16'000, 1, 0, 1'600, 1'600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = writeWav(dir / "in.wav", c.seconds, c.rate, c.channels, 0.25f, c.split);
        const std::vector<float> samples = Service::samples(file);
        ASSERT_EQ(samples.size(), c.count);
        for (std::size_t i = 0; i < c.zerosInFront; ++i)
            ASSERT_EQ(samples[i], 0.0f) << i;
        // Resampling may touch the edges; the body of the window is the recording's last part.
        for (std::size_t i = c.zerosInFront + 100; i + 100 < samples.size(); ++i)
            ASSERT_NEAR(samples[i], 0.25f, 1e-3f) << i;
    }
    EXPECT_THROW(Service::samples(dir / "missing.wav"), platform::audio::AudioFileError);
}

// The service with its defaults: the real worker from the resources folder and a tiny model.
TEST(LocalWhisperLiveServiceWithRealWorker, WarmsRunsASessionAndFindsNoSpeechInSilence) {
    TempDir dir;
    const std::string model = live::test_programs::makeTinyModel(dir.path()).string();
    ManualMainQueue queue;
    Service service;
    std::vector<std::string> updates;
    std::vector<std::string> errors;

    auto warm = platform::spawn(queue, [&] { return service.warm(model, ""); });
    ASSERT_TRUE(queue.runUntil([&] { return warm.isDone(); }));
    ASSERT_NO_THROW(warm.result());
    EXPECT_EQ(service.state(), "Local Whisper ready · model resident in memory");

    int made = 0;
    auto snapshot = [&]() -> Task<LocalWhisperSnapshot> {
        ++made;
        const double seconds = 1.5 * made;
        co_return LocalWhisperSnapshot{
            writeWav(dir / ("live-" + std::to_string(made) + ".wav"), seconds, 16'000, 1, 0.0f), seconds};
    };
    auto start = platform::spawn(queue, [&] {
        return service.start(
            model, "", snapshot, [&](const std::string& text) { updates.push_back(text); },
            [&](const std::string& message) { errors.push_back(message); });
    });
    ASSERT_TRUE(queue.runUntil([&] { return start.isDone(); }));
    start.result();
    ASSERT_TRUE(queue.runUntil([&] { return updates.size() == 2 || !errors.empty(); }));
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(updates, (std::vector<std::string>{"", ""}));

    const LocalWhisperSnapshot final{writeWav(dir / "final.wav", 5.0, 16'000, 1, 0.0f), 5.0};
    auto finish = platform::spawn(queue, [&] { return service.finish(final); });
    ASSERT_TRUE(queue.runUntil([&] { return finish.isDone(); }));
    EXPECT_THROW(finish.result(), NoSpeechDetected);
    EXPECT_FALSE(std::filesystem::exists(final.path));

    service.release();
    EXPECT_EQ(service.state(), "Local live model released");
}

} // namespace
} // namespace vellorquin
