#include "app/library/provider_error.h"
#include "app/transcription/local_whisper_runtime.h"
#include "app/transcription/resident_whisper_process.h"
#include "platform/resources.h"
#include "platform/task.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "testing/worker/test_programs.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using platform::ExitStatus;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr const char* kReady = R"(printf '{"ready":true,"protocol":1}\n')";

// A stand-in worker: a shell script in the test's folder, run there. Scripts that should stay alive end in
// "exec sleep 1000", which keeps the reply pipe open and reads nothing more.
std::filesystem::path fakeWorker(const TempDir& dir, const std::string& body) {
    const std::filesystem::path script = dir / "fake-live";
    writeFile(script, "#!/bin/sh\ncd '" + dir.path().string() + "'\n" + body + "\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

// Exchanges that must succeed wait for a hang only: a stand-in script may start late on a busy machine.
constexpr ResidentWhisperTiming kPatient{.readyTimeout = testing_support::kHangLimit,
                                         .windowTimeout = testing_support::kHangLimit};
// For the cases that test a limit itself: that one wait is short, every other still waits for a hang.
constexpr ResidentWhisperTiming kShortReady{
    .readyTimeout = 300ms, .windowTimeout = testing_support::kHangLimit, .pollSlice = 50ms};
constexpr ResidentWhisperTiming kShortWindow{
    .readyTimeout = testing_support::kHangLimit, .windowTimeout = 300ms, .pollSlice = 50ms};

std::vector<float> tone(std::size_t count, float amplitude = 0.3f) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = amplitude *
                     std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * static_cast<float>(i) / 16000.0f);
    return samples;
}

// Runs the call and returns the message of the ProviderError it throws.
template <class F> std::string providerMessage(F&& call) {
    try {
        call();
    } catch (const ProviderError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
    return "no error";
}

bool endedBySignal(const std::optional<ExitStatus>& status) {
    return status && status->reason == ExitStatus::Reason::uncaughtSignal &&
           (status->status == SIGTERM || status->status == SIGKILL);
}

// True when the process is no longer a child of this one: it was reaped.
bool reaped(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

class ResidentWhisperProcessWithRealWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        models_ = std::make_unique<TempDir>();
        model_ = live::test_programs::makeSayingModel(models_->path(), "Lumaret").string();
    }
    static void TearDownTestSuite() { models_.reset(); }

    static std::filesystem::path worker() {
        const auto executable = LocalWhisperRuntime::executable();
        if (!executable)
            throw std::runtime_error("vellorquin-live is not in the resources folder");
        return *executable;
    }

    static inline std::unique_ptr<TempDir> models_;
    static inline std::string model_; // says "Lumaret" to any audio within a few decoding steps
};

TEST_F(ResidentWhisperProcessWithRealWorker, AnswersEachWindowWithOneDecodedReply) {
    TempDir scripts;
    ResidentWhisperProcess process(live::test_programs::workerOnOneProcessor(scripts.path()), model_, "en",
                                   kPatient);
    process.waitUntilReady();

    const LocalWhisperReply silent = process.infer(std::vector<float>(1'600, 0.0f));
    EXPECT_EQ(silent.silent, true);
    EXPECT_EQ(silent.segments, std::vector<LocalWhisperWord>{});

    for (const std::size_t count : {std::size_t{16'000}, ResidentWhisperProcess::kMaxWindowSamples}) {
        SCOPED_TRACE(count);
        const LocalWhisperReply reply = process.infer(tone(count));
        EXPECT_FALSE(reply.silent.has_value());
        ASSERT_TRUE(reply.segments.has_value()) << "a transcribed window always lists its words";
        ASSERT_EQ(reply.segments->size(), 1u);
        EXPECT_EQ(reply.segments->front().text, "Lumaret");
        EXPECT_LT(reply.segments->front().start, reply.segments->front().end);
    }

    TempDir speechDir;
    const LocalWhisperReply speech =
        process.infer(live::test_programs::speechSamples(speechDir.path(), "hello from the resident worker"));
    ASSERT_TRUE(speech.segments.has_value());
    ASSERT_EQ(speech.segments->size(), 1u);
    EXPECT_EQ(speech.segments->front().text, "Lumaret");

    const pid_t pid = process.pid();
    process.terminate();
    EXPECT_TRUE(endedBySignal(process.exitStatus()));
    EXPECT_TRUE(reaped(pid));
    process.terminate(); // harmless once stopped
}

TEST_F(ResidentWhisperProcessWithRealWorker, AWorkerThatEndsBeforeItsReadyLineFailsTheWait) {
    TempDir dir;
    writeFile(dir / "not-a-model.bin", "this is not a whisper model");
    struct Case {
        const char* name;
        std::string model;
        std::string language;
        int exitCode;
    };
    const Case cases[] = {
        {"unknown language", model_, "xx", 3},
        {"model that cannot be loaded", (dir / "not-a-model.bin").string(), "en", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResidentWhisperProcess process(worker(), c.model, c.language);
        EXPECT_EQ(providerMessage([&] { process.waitUntilReady(); }),
                  "Local live recognition stopped. The recording continues for recovery.");
        // Reaped with its own exit code: it ended by itself and was never signalled.
        EXPECT_EQ(process.exitStatus(), (ExitStatus{ExitStatus::Reason::exit, c.exitCode}));
        process.terminate();
        EXPECT_EQ(process.exitStatus(), (ExitStatus{ExitStatus::Reason::exit, c.exitCode}));
    }
}

TEST(ResidentWhisperProcess, LaunchesWithTwoArgumentsTheSanitizedEnvironmentAndNoStandardError) {
    struct Case {
        std::string language;
        std::string expectedLanguage;
    };
    const Case cases[] = {{"", "auto"}, {"en", "en"}, {"zz-not-checked", "zz-not-checked"}};
    testing_support::ScopedEnv preload("LD_PRELOAD", "/nowhere/inject.so");
    testing_support::ScopedEnv ggml("GGML_NTHREADS", "64");
    testing_support::ScopedEnv kept("LUMARET_TEST_KEPT", "kept value");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        TempDir dir;
        const auto script = fakeWorker(dir, std::string(R"(for a in "$@"; do printf '%s\n' "$a"; done > args
env > environment
readlink /proc/$$/fd/2 > errors-go-to
)") + kReady + "\nexec sleep 1000");
        const std::string model = "/models/with space/ggml-base.bin";
        ResidentWhisperProcess process(script, model, c.language);
        process.waitUntilReady();
        EXPECT_EQ(readFile(dir / "args"), model + "\n" + c.expectedLanguage + "\n");
        const std::string environment = "\n" + readFile(dir / "environment");
        EXPECT_NE(environment.find("\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n"), std::string::npos);
        EXPECT_NE(environment.find("\nLUMARET_TEST_KEPT=kept value\n"), std::string::npos);
        EXPECT_EQ(environment.find("LD_PRELOAD"), std::string::npos);
        EXPECT_EQ(environment.find("GGML_"), std::string::npos);
        EXPECT_EQ(readFile(dir / "errors-go-to"), "/dev/null\n");
    }
}

TEST(ResidentWhisperProcess, ALaunchFailureIsThePlatformsError) {
    TempDir dir;
    EXPECT_THROW(ResidentWhisperProcess(dir / "missing-live", "/m.bin", "en"), platform::SystemError);
    writeFile(dir / "not-executable", "#!/bin/sh\n");
    ::chmod((dir / "not-executable").c_str(), 0644);
    EXPECT_THROW(ResidentWhisperProcess(dir / "not-executable", "/m.bin", "en"), platform::SystemError);
}

TEST(ResidentWhisperProcess, ReadyLineMustAnnounceProtocolOne) {
    struct Case {
        std::string line;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"ready":true,"protocol":1})", true},
        {R"({"protocol":1,"ready":true,"worker":"x"})", true},
        {R"({"ready":true,"protocol":2})", false},
        {R"({"ready":true})", false},
        {R"({"protocol":1})", false},
        {R"({"ready":false,"protocol":1})", false},
        {R"({"segments":[],"silent":true})", false},
        {R"({})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        ResidentWhisperProcess process(fakeWorker(dir, "printf '%s\\n' '" + c.line + "'\nexec sleep 1000"),
                                       "/m.bin", "en", kPatient);
        if (c.accepted) {
            EXPECT_NO_THROW(process.waitUntilReady());
        } else {
            EXPECT_EQ(providerMessage([&] { process.waitUntilReady(); }), "Unsupported local live protocol.");
            // The exchange itself worked: the child is left to the caller, who stops it.
            EXPECT_FALSE(process.exitStatus().has_value());
        }
        process.terminate();
        EXPECT_TRUE(endedBySignal(process.exitStatus()));
    }
}

TEST(ResidentWhisperProcess, SendsFramesByteForByteAndRefusesInvalidWindows) {
    TempDir dir;
    // Appends every frame it reads to "frames" and answers each with an empty reply.
    const auto script = fakeWorker(dir, std::string(kReady) + R"(
while head -c 4 > count; [ -s count ]; do
  cat count >> frames
  n=$(od -An -tu4 count | tr -d ' ')
  head -c $((n * 4)) >> frames
  printf '{"segments":[]}\n'
done)");
    ResidentWhisperProcess process(script, "/m.bin", "en");
    process.waitUntilReady();

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> withNan(2'000, 0.1f);
    withNan[1'234] = nan;
    std::vector<float> withInfinity(2'000, 0.1f);
    withInfinity.back() = inf;
    std::vector<float> withNegativeInfinity(2'000, 0.1f);
    withNegativeInfinity.front() = -inf;
    const std::vector<float> refused[] = {std::vector<float>(1'599, 0.1f),
                                          std::vector<float>(256'001, 0.1f),
                                          {},
                                          withNan,
                                          withInfinity,
                                          withNegativeInfinity};
    for (const auto& window : refused) {
        SCOPED_TRACE(window.size());
        EXPECT_EQ(providerMessage([&] { process.infer(window); }), "Invalid local audio window.");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "frames")) << "nothing was written";
    EXPECT_FALSE(process.exitStatus().has_value()) << "the child was not touched";

    std::vector<float> small(1'600);
    for (std::size_t i = 0; i < small.size(); ++i)
        small[i] = static_cast<float>(i) / 1'600.0f - 0.5f;
    small[7] = -0.0f;
    small[8] = std::numeric_limits<float>::denorm_min();
    small[9] = std::numeric_limits<float>::max();
    EXPECT_EQ(process.infer(small).segments, std::vector<LocalWhisperWord>{});
    const std::vector<float> large = tone(256'000);
    EXPECT_EQ(process.infer(large).segments, std::vector<LocalWhisperWord>{});

    const std::string frames = readFile(dir / "frames");
    ASSERT_EQ(frames.size(), 6'404u + 1'024'004u);
    EXPECT_EQ(frames.substr(0, 4), std::string("\x40\x06\x00\x00", 4));
    EXPECT_EQ(frames.substr(6'404, 4), std::string("\x00\xe8\x03\x00", 4)); // 256,000
    EXPECT_EQ(frames.substr(0, 6'404), live::test_programs::frame(small));
    EXPECT_EQ(frames.substr(6'404), live::test_programs::frame(large));
    EXPECT_EQ(ResidentWhisperProcess::frame(small), live::test_programs::frame(small));
}

TEST(ResidentWhisperProcess, ReadsLinesHoweverTheyArrive) {
    TempDir dir;
    const auto script = fakeWorker(dir, R"(printf '{"rea'; sleep 0.05; printf 'dy":tr'; sleep 0.05
printf 'ue,"protocol":1}'; sleep 0.05; printf '\n'
head -c 6404 > /dev/null
printf '{"segments":[{"start":0,"end":0.5,"text":" one"}]}\n{"segments":[],"silent":true}\n'
exec sleep 1000)");
    ResidentWhisperProcess process(script, "/m.bin", "en", kPatient);
    process.waitUntilReady();
    const std::vector<float> window(1'600, 0.2f);
    EXPECT_EQ(process.infer(window).segments, (std::vector<LocalWhisperWord>{{0, 0.5, " one"}}));
    // The second line came with the first: it answers the next request without waiting for the child.
    const LocalWhisperReply second = process.infer(window);
    EXPECT_EQ(second.silent, true);
    EXPECT_EQ(second.segments, std::vector<LocalWhisperWord>{});
}

TEST(ResidentWhisperProcess, BoundsWhatItBuffersOfALine) {
    const std::string readyStart = R"({"ready":true,"protocol":1)";
    const std::size_t bound = ResidentWhisperProcess::kMaxBufferedBytes;
    struct Case {
        const char* name;
        std::string body;
        bool accepted;
    };
    const auto paddedReady = [&](std::size_t lineBytes) {
        const std::size_t spaces = lineBytes - readyStart.size() - 2;
        return "printf '%s' '" + readyStart + "'\nhead -c " + std::to_string(spaces) +
               " /dev/zero | tr '\\0' ' '\nprintf '}\\n'\nexec sleep 1000";
    };
    const Case cases[] = {
        {"a line of exactly the bound, line feed included", paddedReady(bound), true},
        {"one byte more", paddedReady(bound + 1), false},
        {"no line feed at all", "head -c 300000 /dev/zero | tr '\\0' a\nexec sleep 1000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ResidentWhisperProcess process(fakeWorker(dir, c.body), "/m.bin", "en", kPatient);
        if (c.accepted) {
            EXPECT_NO_THROW(process.waitUntilReady());
            continue;
        }
        EXPECT_EQ(providerMessage([&] { process.waitUntilReady(); }),
                  "Local live recognition response exceeded its bound.");
        EXPECT_TRUE(endedBySignal(process.exitStatus())) << "stopped and reaped";
    }
}

TEST(ResidentWhisperProcess, AReplyThatIsNotAValidLineStopsTheWorker) {
    const std::string lines[] = {
        "not json",
        R"({"segments":[{"start":0,"end":1}]})",
        R"({"segments":[{"start":0,"end":1,"text":"\377"}]})", // printf writes byte 0xFF: not UTF-8
        R"({"segments":"none"})",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        TempDir dir;
        ResidentWhisperProcess process(fakeWorker(dir, std::string(kReady) +
                                                           "\nhead -c 6404 > /dev/null\nprintf '" + line +
                                                           "\\n'\nexec sleep 1000"),
                                       "/m.bin", "en");
        process.waitUntilReady();
        EXPECT_THROW(process.infer(std::vector<float>(1'600, 0.1f)), platform::JsonDecodeError);
        EXPECT_TRUE(endedBySignal(process.exitStatus()));
    }
}

TEST(ResidentWhisperProcess, EveryFailedExchangeStopsAndReapsTheWorker) {
    const std::vector<float> window(1'600, 0.1f);
    const std::vector<float> largeWindow(256'000, 0.1f);
    struct Case {
        const char* name;
        std::string body;
        bool readyFails;
        const std::vector<float>* window;
        std::string message;
        bool exitsByItself;
        ResidentWhisperTiming timing; // short only for the wait whose limit the case tests
    };
    const std::string timedOut =
        "Local live recognition timed out. The full recording is preserved for local recovery.";
    const std::string stopped = "Local live recognition stopped. The recording continues for recovery.";
    const Case cases[] = {
        {"never ready", "exec sleep 1000", true, nullptr, timedOut, false, kShortReady},
        {"exits before its ready line", "exit 3", true, nullptr, stopped, true, kPatient},
        {"never answers a window", std::string(kReady) + "\nhead -c 6404 > /dev/null\nexec sleep 1000", false,
         &window, timedOut, false, kShortWindow},
        {"stops reading its input", std::string(kReady) + "\nexec sleep 1000", false, &largeWindow, timedOut,
         false, kShortWindow},
        {"exits before replying", std::string(kReady) + "\nhead -c 6404 > /dev/null\nexit 0", false, &window,
         stopped, true, kPatient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ResidentWhisperProcess process(fakeWorker(dir, c.body), "/m.bin", "en", c.timing);
        const pid_t pid = process.pid();
        if (c.readyFails) {
            EXPECT_EQ(providerMessage([&] { process.waitUntilReady(); }), c.message);
        } else {
            process.waitUntilReady();
            EXPECT_EQ(providerMessage([&] { process.infer(*c.window); }), c.message);
        }
        const auto status = process.exitStatus();
        ASSERT_TRUE(status.has_value()) << "reaped as soon as the exchange failed";
        if (c.exitsByItself)
            EXPECT_EQ(status->reason, ExitStatus::Reason::exit);
        else
            EXPECT_TRUE(endedBySignal(status));
        EXPECT_TRUE(reaped(pid));
        // A later exchange fails at once, and stopping again signals nothing.
        EXPECT_ANY_THROW(process.infer(window));
        process.terminate();
        EXPECT_EQ(process.exitStatus(), status);
    }
}

TEST(ResidentWhisperProcess, AFrameToAWorkerThatClosedItsInputIsAWriteError) {
    TempDir dir;
    ResidentWhisperProcess process(fakeWorker(dir, std::string("exec 0<&-\n") + kReady + "\nexec sleep 1000"),
                                   "/m.bin", "en", kPatient);
    process.waitUntilReady();
    try {
        process.infer(std::vector<float>(1'600, 0.1f));
        ADD_FAILURE() << "no error";
    } catch (const platform::SystemError& e) {
        EXPECT_EQ(e.code(), EPIPE);
    }
    EXPECT_TRUE(endedBySignal(process.exitStatus()));
}

TEST(ResidentWhisperProcess, StopRequestsAndTerminationFromOtherThreadsEndAWait) {
    TempDir dir;
    {
        ResidentWhisperProcess process(fakeWorker(dir, "exec sleep 1000"), "/m.bin", "en");
        std::stop_source stop;
        std::thread waiter(
            [&] { EXPECT_THROW(process.waitUntilReady(stop.get_token()), platform::CancellationError); });
        stop.request_stop();
        waiter.join();
        EXPECT_TRUE(endedBySignal(process.exitStatus()));
    }
    {
        ResidentWhisperProcess process(fakeWorker(dir, std::string(kReady) + "\nexec sleep 1000"), "/m.bin",
                                       "en");
        process.waitUntilReady();
        std::string message;
        std::thread waiter([&] {
            try {
                process.infer(std::vector<float>(1'600, 0.1f));
            } catch (const std::exception& e) {
                message = e.what();
            }
        });
        process.terminate();
        waiter.join();
        // Stopped while it waited (end of the reply pipe) or before its frame went out (a write error).
        EXPECT_TRUE(message == "Local live recognition stopped. The recording continues for recovery." ||
                    message.find("Could not write to the local live worker") == 0)
            << message;
        EXPECT_TRUE(endedBySignal(process.exitStatus()));
    }
}

TEST(ResidentWhisperProcess, DestroyingTheObjectStopsAndReapsItsChild) {
    TempDir dir;
    pid_t pid = 0;
    {
        ResidentWhisperProcess process(fakeWorker(dir, std::string(kReady) + "\nexec sleep 1000"), "/m.bin",
                                       "en");
        process.waitUntilReady();
        pid = process.pid();
        EXPECT_FALSE(reaped(pid));
    }
    EXPECT_TRUE(reaped(pid));
}

TEST(LocalWhisperRuntime, FindsTheWorkerInTheResourcesFolder) {
    const auto executable = LocalWhisperRuntime::executable();
    ASSERT_TRUE(executable.has_value());
    EXPECT_TRUE(std::filesystem::equivalent(*executable, live::test_programs::kWorkerProgram));

    TempDir dir;
    writeFile(dir / "model.bin", "weights");
    EXPECT_TRUE(LocalWhisperRuntime::available((dir / "model.bin").string()));
    EXPECT_FALSE(LocalWhisperRuntime::available((dir / "missing.bin").string()));
    EXPECT_FALSE(LocalWhisperRuntime::available(dir.path().string())) << "a folder is not a model";
    {
        // A relative path is refused even when it names an existing file.
        const auto previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        EXPECT_FALSE(LocalWhisperRuntime::available("model.bin"));
        std::filesystem::current_path(previous);
    }

    struct Case {
        const char* name;
        bool makeProgram;
        unsigned mode;
    };
    const Case cases[] = {
        {"no worker", false, 0}, {"worker not executable", true, 0644}, {"worker", true, 0755}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir resources;
        if (c.makeProgram) {
            std::filesystem::create_directories(resources / "bin");
            writeFile(resources / "bin/vellorquin-live", "#!/bin/sh\n");
            ::chmod((resources / "bin/vellorquin-live").c_str(), c.mode);
        }
        testing_support::ScopedEnv override(std::string(platform::Resources::kOverrideVariable),
                                            resources.path().c_str());
        const bool runs = c.makeProgram && (c.mode & 0100) != 0;
        EXPECT_EQ(LocalWhisperRuntime::executable().has_value(), runs);
        EXPECT_EQ(LocalWhisperRuntime::available((dir / "model.bin").string()), runs);
    }
}

} // namespace
} // namespace vellorquin
