#include "testing/worker/test_programs.h"
#include "worker/reply_format.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

namespace vellorquin::live {
namespace {

using namespace test_programs;
using namespace std::chrono_literals;
using testing_support::TempDir;

std::vector<std::string> lines(const std::string& output) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        result.push_back(output.substr(start, end - start));
    }
    EXPECT_EQ(start, output.size()) << "output ends inside a line";
    return result;
}

std::string countBytes(uint32_t count) {
    std::string bytes;
    appendCount(bytes, count);
    return bytes;
}

std::vector<float> tone(std::size_t count, float frequency, float amplitude) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * frequency *
                                          static_cast<float>(i) / 16000.0f);
    }
    return samples;
}

// A reply to a transcribed frame, checked the way the client decodes it: valid UTF-8 JSON with the
// segments array first, and per segment "start" and "end" numbers and a "text" string.
void expectTranscriptionReply(const std::string& line) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(line.starts_with("{\"segments\":[")) << line;
    ASSERT_TRUE(line.ends_with("]}")) << line;
    nlohmann::json reply;
    ASSERT_NO_THROW(reply = nlohmann::json::parse(line));
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply.size(), 1u);
    ASSERT_TRUE(reply["segments"].is_array());
    EXPECT_LE(reply["segments"].size(), static_cast<std::size_t>(kMaxSegments));
    for (const nlohmann::json& segment : reply["segments"]) {
        ASSERT_EQ(segment.size(), 3u);
        ASSERT_TRUE(segment["start"].is_number());
        ASSERT_TRUE(segment["end"].is_number());
        ASSERT_TRUE(segment["text"].is_string());
        EXPECT_LT(segment["start"].get<double>(), segment["end"].get<double>());
        EXPECT_FALSE(segment["text"].get<std::string>().empty());
    }
    // Keys in the protocol's order within each segment object.
    for (std::size_t at = line.find("{\"start\":"); at != std::string::npos;
         at = line.find("{\"start\":", at + 1)) {
        const std::size_t end = line.find(",\"end\":", at);
        const std::size_t text = line.find(",\"text\":\"", at);
        EXPECT_TRUE(end != std::string::npos && text != std::string::npos && end < text);
    }
}

class VellorquinLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        models_ = std::make_unique<TempDir>();
        model_ = makeTinyModel(models_->path()).string();
        worker_ = workerOnOneProcessor(models_->path()).string();
    }
    static void TearDownTestSuite() { models_.reset(); }

    RunResult run(std::vector<std::string> arguments, std::string_view input = {}) {
        return runProgram(work_.path(), worker_, std::move(arguments), input);
    }

    static std::unique_ptr<TempDir> models_;
    static std::string model_;
    static std::string worker_; // the real worker on one compute thread
    TempDir work_;
};

std::unique_ptr<TempDir> VellorquinLive::models_;
std::string VellorquinLive::worker_;
std::string VellorquinLive::model_;

const std::string kReady = "{\"ready\":true,\"protocol\":1}";
const std::string kSilent = "{\"segments\":[],\"silent\":true}";

TEST_F(VellorquinLive, RefusesAnythingButTwoArguments) {
    const std::vector<std::vector<std::string>> cases = {{}, {model_}, {model_, "en", "extra"}};
    for (const auto& arguments : cases) {
        const RunResult result = run(arguments, countBytes(0));
        EXPECT_EQ(result.status, (platform::ExitStatus{platform::ExitStatus::Reason::exit, 2}))
            << arguments.size() << " arguments";
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, "");
    }
}

TEST_F(VellorquinLive, RefusesUnknownLanguagesBeforeTheModelIsLoaded) {
    struct Case {
        const char* language;
        bool realModel;
    };
    // "auto" is the detection keyword only in lower case; other spellings are looked up like languages.
    const Case cases[] = {{"xx", false}, {"AUTO", true}, {"Auto", true}, {"", true}, {"en ", true}};
    for (const Case& c : cases) {
        const RunResult result =
            run({c.realModel ? model_ : (work_ / "no-such-model.bin").string(), c.language}, countBytes(0));
        EXPECT_EQ(result.status.status, 3) << "language '" << c.language << "'";
        EXPECT_EQ(result.output, "") << c.language;
    }
}

TEST_F(VellorquinLive, AcceptsTheDetectionKeywordAndKnownLanguages) {
    for (const char* language : {"auto", "en", "de", "english"}) {
        const RunResult result = run({model_, language}, countBytes(0));
        EXPECT_TRUE(result.status.succeeded()) << language << ": " << result.status.status;
        EXPECT_EQ(result.output, kReady + "\n") << language;
        EXPECT_EQ(result.errors, "") << language;
    }
}

TEST_F(VellorquinLive, ModelThatCannotBeLoadedEndsWithoutAReadyLine) {
    testing_support::writeFile(work_ / "not-a-model.bin", "this is a text file, not a whisper model\n");
    const std::filesystem::path cases[] = {work_ / "no-such-model.bin", work_ / "not-a-model.bin",
                                           work_.path()};
    for (const auto& path : cases) {
        const RunResult result = run({path.string(), "en"}, countBytes(0));
        EXPECT_EQ(result.status.status, 4) << path;
        EXPECT_EQ(result.output, "") << path;
        EXPECT_EQ(result.errors, "") << path;
    }
}

TEST_F(VellorquinLive, EndsWithTheStatusTheInputCallsFor) {
    std::vector<float> silence(1600, 0.0f);
    std::vector<float> nanAtEnd = tone(16000, 440.0f, 0.5f);
    nanAtEnd.back() = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> infinityInside(4000, 0.0f);
    infinityInside[2000] = -std::numeric_limits<float>::infinity();
    // Finite, but far beyond real audio: the recogniser would spend up to a minute on it.
    std::vector<float> huge = tone(16000, 440.0f, 0.5f);
    for (float& sample : huge)
        sample *= 2.0e38f;
    const std::string silent = frame(silence);

    struct Case {
        const char* name;
        std::string input;
        int status;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"input closed after the ready line", "", 0, {kReady}},
        {"count 0", countBytes(0), 0, {kReady}},
        {"input ends inside a count", std::string("\x40\x06", 2), 0, {kReady}},
        {"count 1599", countBytes(1599), 5, {kReady}},
        {"count 256001", countBytes(256001), 5, {kReady}},
        {"largest count", countBytes(4294967295u), 5, {kReady}},
        {"input ends inside the samples", silent.substr(0, 4 + 1000), 0, {kReady}},
        {"NaN in the last sample", frame(nanAtEnd), 6, {kReady}},
        {"silent frame then the end marker", silent + countBytes(0), 0, {kReady, kSilent}},
        {"silent frame then end of input", silent, 0, {kReady, kSilent}},
        {"silent frames then a bad count", silent + silent + countBytes(1), 5, {kReady, kSilent, kSilent}},
        {"silent frame then an infinity", silent + frame(infinityInside), 6, {kReady, kSilent}},
        {"samples near the largest float", frame(huge), 6, {kReady}},
        {"silent frame then a cut frame", silent + silent.substr(0, 6000), 0, {kReady, kSilent}},
        {"end marker stops reading", countBytes(0) + silent, 0, {kReady}},
    };
    for (const Case& c : cases) {
        const RunResult result = run({model_, "en"}, c.input);
        EXPECT_EQ(result.status, (platform::ExitStatus{platform::ExitStatus::Reason::exit, c.status}))
            << c.name;
        EXPECT_EQ(lines(result.output), c.lines) << c.name;
        EXPECT_EQ(result.errors, "") << c.name;
    }
}

TEST_F(VellorquinLive, AnswersSpeechTonesAndNearSilenceWithWellFormedReplies) {
    const std::vector<float> speech =
        speechSamples(work_.path(), "Hello world, this is a test of the worker.");
    ASSERT_GE(speech.size(), 16000u);
    std::vector<float> longest(256000);
    for (std::size_t i = 0; i < longest.size(); ++i)
        longest[i] = speech[i % speech.size()];
    std::vector<float> nearSilence(1600, 0.0f);
    nearSilence[800] = 2.0e-5f;

    const std::string input = frame(speech) + frame(tone(16000, 440.0f, 0.5f)) + frame(nearSilence) +
                              frame(std::vector<float>(1600, 0.0f)) + frame(tone(1600, 1000.0f, 0.9f)) +
                              frame(longest) + countBytes(0);
    const RunResult result = run({model_, "auto"}, input);
    ASSERT_TRUE(result.status.succeeded()) << result.status.status;
    EXPECT_EQ(result.errors, "");

    const std::vector<std::string> replies = lines(result.output);
    ASSERT_EQ(replies.size(), 7u) << result.output;
    EXPECT_EQ(replies[0], kReady);
    EXPECT_EQ(replies[4], kSilent);
    for (std::size_t i : {1u, 2u, 3u, 5u, 6u}) {
        SCOPED_TRACE(i);
        expectTranscriptionReply(replies[i]);
    }
}

TEST_F(VellorquinLive, RepliesToEachFrameAsItArrives) {
    platform::Subprocess worker({.executable = worker_,
                                 .arguments = {model_, "en"},
                                 .environment = sanitizedEnvironment(),
                                 .workingDirectory = work_.path(),
                                 .standardInput = platform::Redirect::pipe(),
                                 .standardOutput = platform::Redirect::pipe(),
                                 .standardError = platform::Redirect::file(work_ / "stderr")});
    constexpr std::size_t kBound = 262144;
    const auto next = [&] { return worker.readLine(kBound, 120s); };

    platform::ReadResult line = next();
    ASSERT_EQ(line.status, platform::IoStatus::ok);
    EXPECT_EQ(line.bytes, kReady);

    // The input stays open: each reply must reach the pipe without waiting for more frames.
    ASSERT_EQ(worker.write(frame(std::vector<float>(3200, 0.0f)), 60s).status, platform::IoStatus::ok);
    line = next();
    ASSERT_EQ(line.status, platform::IoStatus::ok);
    EXPECT_EQ(line.bytes, kSilent);

    ASSERT_EQ(worker.write(frame(speechSamples(work_.path(), "Good morning.")), 60s).status,
              platform::IoStatus::ok);
    line = next();
    ASSERT_EQ(line.status, platform::IoStatus::ok);
    expectTranscriptionReply(line.bytes);

    worker.closeStandardInput();
    EXPECT_EQ(next().status, platform::IoStatus::closed);
    EXPECT_TRUE(worker.wait().succeeded());
    EXPECT_EQ(testing_support::readFile(work_ / "stderr"), "");
}

TEST(WhisperCli, TranscribesSpeechWithTheTinyModel) {
    TempDir work;
    const std::filesystem::path model = makeTinyModel(work.path());
    const std::filesystem::path wav =
        makeSpeechWav(work.path(), "The quick brown fox jumps over the lazy dog.");
    const RunResult result = runProgram(work.path(), kWhisperCliProgram,
                                        {"-m", model.string(), "-f", wav.string(), "-l", "en", "-t", "1",
                                         "-nf", "-otxt", "-of", (work / "transcript").string()});
    ASSERT_TRUE(result.status.succeeded()) << result.status.status << "\n" << result.errors;
    EXPECT_TRUE(std::filesystem::is_regular_file(work / "transcript.txt"));
}

TEST(WorkerPrograms, LiveInTheResourcesBinFolder) {
    // The application looks for both programs in the "bin" folder of its resources.
    for (const char* program : {kWorkerProgram, kWhisperCliProgram}) {
        const std::filesystem::path path(program);
        EXPECT_EQ(path.parent_path().filename(), "bin") << path;
        EXPECT_EQ(path.parent_path().parent_path().filename(), "resources") << path;
    }
}

} // namespace
} // namespace vellorquin::live
