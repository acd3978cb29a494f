#include "app/library/provider_error.h"
#include "app/library/provider_http.h"
#include "app/transcription/transcription_service.h"
#include "app/transcription/transcription_test_media.h"
#include "app/transcription/whisper_cli_test_support.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/audio/wav_writer.h"
#include "platform/json.h"
#include "platform/log_sinks.h"
#include "platform/paths.h"
#include "platform/task.h"
#include "testing/eventually.h"
#include "testing/local_http_server.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/recording_http_server.h"
#include "testing/temp_dir.h"
#include "testing/worker/test_programs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <vector>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using testing_support::readFile;
using testing_support::RecordingHttpServer;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;
using whisper_cli_test::whisperReply;
namespace media = test_media;

// The outcome of a call: "ok", or the message of a ProviderError, or the type and message of another error.
std::string outcome(const std::function<void()>& call) {
    try {
        call();
    } catch (const ProviderError& error) {
        return error.what();
    } catch (const platform::CancellationError&) {
        return "cancelled";
    } catch (const platform::JsonDecodeError&) {
        return "JSON error";
    } catch (const platform::SystemError& error) {
        return std::string("system error: ") + error.what();
    } catch (const std::exception& error) {
        return std::string("other error: ") + error.what();
    }
    return "ok";
}

// The canonical header of a 16 kHz mono 16-bit PCM WAV file with this many frames.
std::string wavHeader(std::size_t frames) {
    std::string header;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    const auto data = static_cast<std::uint32_t>(frames * 2);
    header += "RIFF";
    put(36 + data, 4);
    header += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(16000, 4);
    put(32000, 4);
    put(2, 2);
    put(16, 2);
    header += "data";
    put(data, 4);
    return header;
}

std::vector<float> slice(const std::vector<float>& samples, std::size_t first, std::size_t end) {
    return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(first),
                              samples.begin() + static_cast<std::ptrdiff_t>(end));
}

class TranscriptionServiceTest : public ::testing::Test {
protected:
    static constexpr const char* kSpeech = "Please transcribe this short recording for the notes.";
    // 1,200.5 s: three chunks, 0-600, 598-1198 and 1196-1200.5.
    static constexpr double kLongSeconds = 1200.5;
    static constexpr std::size_t kLongFrames = 19'208'000;

    static void SetUpTestSuite() {
        media_ = std::make_unique<TempDir>();
        speech_ = media::speak(*media_ / "speech.wav", kSpeech);
    }
    static void TearDownTestSuite() {
        long_.reset();
        longSamples_.reset();
        longPcm_.reset();
        media_.reset();
    }

    // Speech one second in, then silence to 1,200.5 s, as 16 kHz mono 16-bit WAV: the conversion leaves it
    // as it is, so every chunk can be compared with the recording sample by sample.
    static const std::filesystem::path& longRecording() {
        if (!long_)
            long_ = media::speechAt(speech_, 1, kLongSeconds, *media_ / "long.wav");
        return *long_;
    }
    static const std::vector<float>& longSamples() {
        if (!longSamples_)
            longSamples_ = platform::audio::readAll(longRecording()).samples;
        return *longSamples_;
    }
    // The recording's samples as the 16-bit little-endian bytes of its data chunk.
    static const std::string& longPcm() {
        if (!longPcm_) {
            const auto raw = *media_ / "long.raw";
            media::run({"sox", longRecording().string(), "-t", "raw", "-e", "signed-integer", "-b", "16",
                        "-L", raw.string()});
            longPcm_ = readFile(raw);
        }
        return *longPcm_;
    }

    std::filesystem::path temporaryFolder() const { return platform::paths::temporaryFolder(); }

    // Working folders of calls that are still there.
    std::vector<std::string> workingFolders() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(temporaryFolder(), error))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // A stand-in whisper-cli: records its arguments, environment, working folder and chunk, then runs
    // `body` with $out (the output base), $chunk and $n (the chunk's number) set.
    std::filesystem::path fakeTool(const std::string& body) {
        const std::string d = dir_.path().string();
        const std::filesystem::path script = dir_ / "fake-whisper-cli";
        writeFile(script, "#!/bin/sh\n" + whisper_cli_test::callLogging(dir_.path()) + "env > '" + d +
                              "/env.log'\n"
                              "while [ $# -gt 0 ]; do\n"
                              "  case \"$1\" in -of) out=\"$2\"; shift ;; -f) chunk=\"$2\"; shift ;; esac\n"
                              "  shift\n"
                              "done\n"
                              "n=\"${out##*-}\"\n"
                              "ls \"$(dirname \"$out\")\" > '" +
                              d +
                              "/listing-'\"$n\"\n"
                              "cp \"$chunk\" '" +
                              d + "/seen-chunk-'\"$n\".wav\n" + body + "\n");
        ::chmod(script.c_str(), 0755);
        return script;
    }
    // Replies with reply-<n>.json from the test's folder.
    std::filesystem::path replyingTool() {
        return fakeTool("cp '" + dir_.path().string() + "/reply-'\"$n\".json \"$out.json\"");
    }

    std::vector<std::vector<std::string>> toolCalls() const {
        return whisper_cli_test::whisperCalls(dir_.path());
    }

    std::filesystem::path model() {
        const auto file = dir_ / "model.bin";
        if (!std::filesystem::exists(file))
            writeFile(file, "ggml model bytes");
        return file;
    }

    TranscriptionRequest localRequest(const std::filesystem::path& audio, const std::filesystem::path& tool) {
        TranscriptionRequest request;
        request.audioPath = audio;
        request.localExecutable = tool.string();
        request.localModel = model().string();
        request.provider = "local";
        return request;
    }

    TranscriptionRequest cloudRequest(const std::filesystem::path& audio, const std::string& endpoint) {
        TranscriptionRequest request;
        request.audioPath = audio;
        request.endpoint = endpoint;
        request.model = "whisper-1";
        request.provider = "cloud";
        return request;
    }

    static std::unique_ptr<TempDir> media_;
    static std::filesystem::path speech_;
    // Made on first use: only the tests of long recordings pay for them.
    static std::optional<std::filesystem::path> long_;
    static std::optional<std::vector<float>> longSamples_;
    static std::optional<std::string> longPcm_;

    TempDir dir_;
    ScopedEnv cache_{"XDG_CACHE_HOME", (dir_ / "cache").c_str()};
    testing_support::NoProxyEnvironment noProxy_;
};

std::unique_ptr<TempDir> TranscriptionServiceTest::media_;
std::filesystem::path TranscriptionServiceTest::speech_;
std::optional<std::filesystem::path> TranscriptionServiceTest::long_;
std::optional<std::vector<float>> TranscriptionServiceTest::longSamples_;
std::optional<std::string> TranscriptionServiceTest::longPcm_;

const std::regex kWorkingFolder(
    ".*/Vellorquin-transcribe-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

TEST_F(TranscriptionServiceTest, LocalRunsTheToolOnEveryChunkAndMergesTheirWords) {
    writeFile(dir_ / "reply-0.json", whisperReply({{1000, 1400, " Please"},
                                                   {1400, 1900, " transcribe"},
                                                   {599000, 599500, " see"},
                                                   {599500, 599900, " you"}}));
    writeFile(dir_ / "reply-1.json",
              whisperReply({{1100, 1500, " see"}, {1500, 1900, " you"}, {2000, 2400, " later."}}));
    writeFile(dir_ / "reply-2.json", whisperReply({{500, 900, " Goodbye."}}));
    const auto tool = replyingTool();
    ScopedEnv ggml("GGML_METAL_PATH_RESOURCES", "/tmp/steer");
    ScopedEnv preload("LD_LIBRARY_PATH", "/opt/elsewhere");

    const auto result = TranscriptionService::transcribeDetailedBlocking(localRequest(longRecording(), tool));

    EXPECT_EQ(result.text, "Please transcribe see you later. Goodbye.");
    const std::vector<TranscriptionSegment> expected = {
        {1, 1.4, "Please", {}},    {1.4, 1.9, "transcribe", {}}, {599, 599.5, "see", {}},
        {599.5, 599.9, "you", {}}, {600, 600.4, "later.", {}},   {1196.5, 1196.9, "Goodbye.", {}},
    };
    EXPECT_EQ(result.segments, expected);

    // One run per chunk, in order, with the exact command line, all in one private working folder.
    const auto calls = toolCalls();
    ASSERT_EQ(calls.size(), 3u);
    const std::filesystem::path folder = std::filesystem::path(calls[0][3]).parent_path();
    EXPECT_TRUE(std::regex_match(folder.string(), kWorkingFolder)) << folder;
    EXPECT_EQ(folder.parent_path(), temporaryFolder());
    for (std::size_t n = 0; n < calls.size(); ++n) {
        const std::string index = std::to_string(n);
        EXPECT_EQ(calls[n], (std::vector<std::string>{
                                "-m", model().string(), "-f", (folder / ("chunk-" + index + ".wav")).string(),
                                "-oj", "-ml", "1", "-sow", "-of", (folder / ("transcript-" + index)).string(),
                                "-l", "auto", "-nt"}));
    }
    // Only the chunk being transcribed exists beside the converted recording; finished ones are deleted.
    EXPECT_EQ(readFile(dir_ / "listing-0"), "chunk-0.wav\ninput.wav\nprocess.log\n");
    EXPECT_EQ(readFile(dir_ / "listing-2"),
              "chunk-2.wav\ninput.wav\nprocess.log\ntranscript-0.json\ntranscript-1.json\n");

    // Each chunk holds exactly its range of the recording.
    const auto& samples = longSamples();
    ASSERT_EQ(samples.size(), kLongFrames);
    const std::pair<std::size_t, std::size_t> ranges[] = {
        {0, 9'600'000}, {9'568'000, 19'168'000}, {19'136'000, kLongFrames}};
    for (std::size_t n = 0; n < 3; ++n) {
        const auto chunk = platform::audio::readAll(dir_ / ("seen-chunk-" + std::to_string(n) + ".wav"));
        EXPECT_EQ(chunk.sampleRate, 16000);
        EXPECT_TRUE(chunk.samples == slice(samples, ranges[n].first, ranges[n].second)) << n;
    }

    // The tool ran with the sanitized environment.
    const std::string environment = readFile(dir_ / "env.log");
    EXPECT_NE(environment.find("PATH=/usr/bin:/bin:/usr/sbin:/sbin\n"), std::string::npos);
    EXPECT_EQ(environment.find("GGML_METAL_PATH_RESOURCES"), std::string::npos);
    EXPECT_EQ(environment.find("LD_LIBRARY_PATH"), std::string::npos);
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(TranscriptionServiceTest, LocalPassesLanguageAndVocabularyAsTheToolExpects) {
    writeFile(dir_ / "reply-0.json", whisperReply({{0, 500, " Hallo"}}));
    const auto tool = replyingTool();
    struct Case {
        std::string language, vocabulary;
        std::vector<std::string> tail; // the arguments after "-l"
    } cases[] = {
        {"", "", {"auto", "-nt"}},
        {"auto", "", {"auto", "-nt"}},
        {"de", "", {"de", "-nt"}},
        {"",
         "Vellorquin, Kubernetes \"quoted\"",
         {"auto", "-nt", "--prompt", "Vellorquin, Kubernetes \"quoted\""}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir_ / "calls.log");
        auto request = localRequest(speech_, tool);
        request.language = c.language;
        request.vocabulary = c.vocabulary;
        EXPECT_EQ(TranscriptionService::transcribeDetailedBlocking(request).text, "Hallo");
        const auto calls = toolCalls();
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].size(), 11 + c.tail.size());
        EXPECT_EQ(calls[0][10], "-l");
        EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 11, calls[0].end()), c.tail) << c.language;
    }
}

TEST_F(TranscriptionServiceTest, LocalToolAndModelPathsMayStartAtTheHomeFolder) {
    writeFile(dir_ / "reply-0.json", whisperReply({{0, 500, " home"}}));
    replyingTool();
    model();
    ScopedEnv home("HOME", dir_.path().c_str());
    auto request = localRequest(speech_, "~/fake-whisper-cli");
    request.localModel = "~/model.bin";
    EXPECT_EQ(TranscriptionService::transcribeDetailedBlocking(request).text, "home");
    EXPECT_EQ(toolCalls().at(0).at(1), (dir_ / "model.bin").string());
}

TEST_F(TranscriptionServiceTest, RequestsThatCannotRunAreRefusedBeforeAnyWork) {
    const auto tool = replyingTool();
    writeFile(dir_ / "plain-file", "#!/bin/sh\n");
    ::chmod((dir_ / "plain-file").c_str(), 0644);
    std::filesystem::create_directory(dir_ / "folder");
    const std::string relativeTool = std::filesystem::relative(tool).string();
    struct Case {
        const char* name;
        std::function<void(TranscriptionRequest&)> change;
        std::string message;
    } cases[] = {
        {"provider with a capital", [](auto& r) { r.provider = "Local"; }, "Unknown transcription provider."},
        {"no provider", [](auto& r) { r.provider = ""; }, "Unknown transcription provider."},
        {"relative tool that exists", [&](auto& r) { r.localExecutable = relativeTool; },
         "Choose the executable whisper-cli file from a whisper.cpp installation."},
        {"tool not executable", [&](auto& r) { r.localExecutable = (dir_ / "plain-file").string(); },
         "Choose the executable whisper-cli file from a whisper.cpp installation."},
        {"tool is a folder", [&](auto& r) { r.localExecutable = (dir_ / "folder").string(); },
         "Choose the executable whisper-cli file from a whisper.cpp installation."},
        {"tool and model both wrong",
         [&](auto& r) {
             r.localExecutable = "whisper-cli";
             r.localModel = "nowhere.bin";
         },
         "Choose the executable whisper-cli file from a whisper.cpp installation."},
        {"model missing", [&](auto& r) { r.localModel = (dir_ / "missing.bin").string(); },
         "Choose a readable whisper.cpp GGML model file."},
        {"model relative", [&](auto& r) { r.localModel = "model.bin"; },
         "Choose a readable whisper.cpp GGML model file."},
        {"model is a folder", [&](auto& r) { r.localModel = (dir_ / "folder").string(); },
         "Choose a readable whisper.cpp GGML model file."},
        {"cloud without endpoint",
         [](auto& r) {
             r.provider = "cloud";
             r.model = "whisper-1";
         },
         "Enter a transcription endpoint."},
        {"cloud with an empty endpoint",
         [](auto& r) {
             r.provider = "cloud";
             r.endpoint = "";
             r.model = "whisper-1";
         },
         "Enter a transcription endpoint."},
        {"cloud over plain HTTP to another host",
         [](auto& r) {
             r.provider = "cloud";
             r.endpoint = "http://example.com/v1/audio/transcriptions";
             r.model = "whisper-1";
         },
         std::string(ProviderHTTP::kEndpointRefused)},
        {"cloud endpoint that is no URL",
         [](auto& r) {
             r.provider = "cloud";
             r.endpoint = "not a url";
             r.model = "whisper-1";
         },
         std::string(ProviderHTTP::kEndpointRefused)},
        {"cloud model of spaces",
         [](auto& r) {
             r.provider = "cloud";
             r.endpoint = "https://api.example.com/v1";
             r.model = " \t\n ";
         },
         "Enter a transcription model."},
    };
    for (const auto& c : cases) {
        auto request = localRequest(speech_, tool);
        c.change(request);
        EXPECT_EQ(outcome([&] { TranscriptionService::transcribeDetailedBlocking(request); }), c.message)
            << c.name;
    }
    EXPECT_TRUE(toolCalls().empty());
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(TranscriptionServiceTest, AnEmptyRecordingGivesAnEmptyResultWithoutRunningAnything) {
    platform::audio::WavWriter(dir_ / "empty.wav", 16000, 1, platform::audio::WavSampleFormat::int16).close();
    RecordingHttpServer server([](const auto&) {
        return RecordingHttpServer::Reply{200, R"({"text":"x"})"};
    });

    EXPECT_EQ(
        TranscriptionService::transcribeDetailedBlocking(localRequest(dir_ / "empty.wav", replyingTool())),
        TranscriptionResult{});
    EXPECT_EQ(
        TranscriptionService::transcribeDetailedBlocking(cloudRequest(dir_ / "empty.wav", server.url("/v1"))),
        TranscriptionResult{});
    EXPECT_TRUE(toolCalls().empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(TranscriptionServiceTest, FilesWithoutSoundGiveTheUsersMessageAndRunNothing) {
    writeFile(dir_ / "zero.wav", "");
    writeFile(dir_ / "notes.mp3", "These are my notes, not a recording.\n");
    const auto tool = replyingTool();
    for (const char* name : {"zero.wav", "notes.mp3"}) {
        EXPECT_EQ(outcome([&] {
                      TranscriptionService::transcribeDetailedBlocking(localRequest(dir_ / name, tool));
                  }),
                  "This file contains no readable audio track.")
            << name;
    }
    EXPECT_TRUE(toolCalls().empty());
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(TranscriptionServiceTest, AMovieIsTranscribedFromItsExportedSound) {
    writeFile(dir_ / "reply-0.json", whisperReply({{0, 400, " Movie"}, {400, 800, " sound"}}));
    const auto sound = media::sox(speech_, dir_ / "sound.wav", {"-r", "48000", "-c", "2"});
    const auto movie = media::movie(sound, dir_ / "clip.mp4");
    const auto result = TranscriptionService::transcribeDetailedBlocking(localRequest(movie, replyingTool()));
    EXPECT_EQ(result.text, "Movie sound");
    EXPECT_EQ(readFile(dir_ / "listing-0"), "chunk-0.wav\nextracted.m4a\ninput.wav\nprocess.log\n");
    EXPECT_NEAR(platform::audio::probe(dir_ / "seen-chunk-0.wav").duration(),
                platform::audio::probe(speech_).duration(), 0.1);
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(TranscriptionServiceTest, ToolFailuresEndTheCallAndRemoveItsFolder) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
        std::chrono::milliseconds timeLimit = std::chrono::minutes(30);
    } cases[] = {
        {"non-zero status", "exit 3",
         "whisper-cli exited with status 3. Check the executable, model and available memory."},
        {"killed by a signal", "kill -9 $$",
         "whisper-cli exited with status 9. Check the executable, model and available memory."},
        {"no output file", "exit 0", "system error"},
        {"output that is not JSON", "echo 'whisper_init: failed' > \"$out.json\"",
         std::string(TranscriptionService::kUnreadableToolOutput)},
        // The message names the application's own limit; the test's is shorter.
        {"time limit", "exec sleep 600", "Local transcription timed out after 30 minutes.", 300ms},
    };
    for (const auto& c : cases) {
        const auto tool = fakeTool(c.body);
        const std::string result = outcome([&] {
            TranscriptionService::transcribeDetailedBlocking(
                localRequest(speech_, tool), {}, {.timeLimit = c.timeLimit, .pollInterval = 10ms});
        });
        EXPECT_EQ(result.substr(0, c.expected.size()), c.expected) << c.name << ": " << result;
        EXPECT_TRUE(workingFolders().empty()) << c.name;
    }
}

TEST_F(TranscriptionServiceTest, ControlCharactersInTheToolsTextsAreDropped) {
    // Raw control characters inside strings (a backspace, a tab, a line feed) make the file invalid JSON;
    // escaped ones are valid but no more wanted in a transcript. Escaped quotes and backslashes stay.
    writeFile(dir_ / "reply-0.json",
              "{\"transcription\":[\n"
              "{\"offsets\":{\"from\":0,\"to\":400},\"text\":\" Hel\blo\"},\n"
              "{\"offsets\":{\"from\":400,\"to\":800},\"text\":\" wo\tr\nld\"},\n"
              "{\"offsets\":{\"from\":800,\"to\":900},\"text\":\" \\u0007\\\"quoted\\\"\"},\n"
              "{\"offsets\":{\"from\":900,\"to\":990},\"text\":\" a\\\\nb\\b\\u001F\\u0041\"}\n"
              "]}");
    const auto result =
        TranscriptionService::transcribeDetailedBlocking(localRequest(speech_, replyingTool()));
    EXPECT_EQ(result.text, "Hello world \"quoted\" a\\nbA");
    ASSERT_EQ(result.segments.size(), 4u);
    EXPECT_EQ(result.segments[0].text, "Hello");
}

TEST_F(TranscriptionServiceTest, UnreadableToolOutputIsAShortMessageWithTheDetailsInTheLog) {
    std::vector<platform::log_sinks::SystemLogEntry> log;
    platform::log_sinks::ScopedSystemLogSink sink([&](const auto& entry) { log.push_back(entry); });
    const std::string truncated = whisperReply({{0, 400, " Please"}, {400, 900, " transcribe"}});
    writeFile(dir_ / "reply-0.json", truncated.substr(0, truncated.size() - 7));
    EXPECT_EQ(outcome([&] {
                  TranscriptionService::transcribeDetailedBlocking(localRequest(speech_, replyingTool()));
              }),
              TranscriptionService::kUnreadableToolOutput);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, platform::log_sinks::SystemLogType::error);
    EXPECT_NE(log[0].message.find("transcript-0.json could not be read: The data is not valid JSON ("),
              std::string::npos)
        << log[0].message;
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(TranscriptionServiceTest, AFailingChunkEndsTheCallWithoutAPartialResult) {
    writeFile(dir_ / "reply-0.json", whisperReply({{0, 400, " first"}}));
    writeFile(dir_ / "reply-1.json", whisperReply({{0, 400, " second"}}));
    const auto tool = fakeTool("[ \"$n\" = 2 ] && exit 1\ncp '" + dir_.path().string() +
                               "/reply-'\"$n\".json \"$out.json\"");
    EXPECT_EQ(outcome([&] {
                  TranscriptionService::transcribeDetailedBlocking(localRequest(longRecording(), tool));
              }),
              "whisper-cli exited with status 1. Check the executable, model and available memory.");
    EXPECT_EQ(toolCalls().size(), 3u);
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(TranscriptionServiceTest, TheTaskRunsOffTheMainQueueAndCancellationStopsTheTool) {
    platform::ManualMainQueue queue;
    writeFile(dir_ / "reply-0.json", whisperReply({{0, 400, " queued"}}));
    const auto request = localRequest(speech_, replyingTool());
    auto finished = platform::spawn(queue, [&] { return TranscriptionService::transcribeDetailed(request); });
    ASSERT_TRUE(queue.runUntil([&] { return finished.isDone(); }));
    EXPECT_EQ(finished.result().text, "queued");

    const std::string d = dir_.path().string();
    const auto slowTool = fakeTool("echo $$ > '" + d + "/pid'\nexec sleep 600");
    const auto slow = localRequest(speech_, slowTool);
    auto cancelled = platform::spawn(queue, [&] { return TranscriptionService::transcribeDetailed(slow); });
    queue.runUntilIdle(false, 10ms);
    ASSERT_TRUE(testing_support::eventually(
        [&] { return std::filesystem::exists(dir_ / "pid") && readFile(dir_ / "pid").ends_with('\n'); }));
    cancelled.cancel();
    ASSERT_TRUE(queue.runUntil([&] { return cancelled.isDone(); }));
    EXPECT_EQ(outcome([&] { cancelled.result(); }), "cancelled");
    const pid_t pid = std::stoi(readFile(dir_ / "pid"));
    EXPECT_EQ(::kill(pid, 0), -1) << "the tool was stopped and reaped";
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(TranscriptionServiceTest, TheRealToolTranscribesWithATinyModel) {
    // A tiny model that answers "Lumaret" to any audio, so the tool's own JSON is read back exactly.
    const auto model = vellorquin::live::test_programs::makeSayingModel(dir_.path(), "Lumaret");
    TranscriptionRequest request;
    request.audioPath = speech_;
    request.localExecutable = vellorquin::live::test_programs::whisperCliOnOneThread(dir_.path()).string();
    request.localModel = model.string();
    request.language = "en";
    request.vocabulary = "Vellorquin";
    request.provider = "local";
    const auto result = TranscriptionService::transcribeDetailedBlocking(request);
    EXPECT_EQ(result.text, "Lumaret");
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].text, "Lumaret");
    EXPECT_EQ(result.segments[0].start, 0);
    EXPECT_LE(result.segments[0].start, result.segments[0].end);
    EXPECT_TRUE(workingFolders().empty());
}

// ---- cloud

struct Field {
    std::string name, value;
};

std::string multipart(const std::string& boundary, const std::vector<Field>& fields, const std::string& file,
                      const std::string& fileName = "recording.wav", const std::string& type = "audio/wav") {
    std::string body;
    for (const auto& field : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field.name + "\"\r\n\r\n" +
                field.value + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
            "\"\r\nContent-Type: " + type + "\r\n\r\n" + file + "\r\n--" + boundary + "--\r\n";
    return body;
}

const std::regex
    kContentType("multipart/form-data; "
                 "boundary=(Lumaret-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})");

std::string boundaryOf(const std::string& contentType) {
    std::smatch match;
    return std::regex_match(contentType, match, kContentType) ? match[1].str() : "";
}

TEST_F(TranscriptionServiceTest, CloudUploadsEveryChunkAsAnExactMultipartBodyAndMergesTheReplies) {
    const std::string replies[] = {
        R"({"text":"Please transcribe see you","segments":[{"start":1,"end":1.9,"text":"Please transcribe"},{"start":599,"end":599.9,"text":"see you"}]})",
        R"({"text":"see you later.","segments":[{"start":1.1,"end":1.9,"text":"see you"},{"start":2,"end":2.4,"text":"later."}]})",
        R"({"text":"Goodbye.","segments":[{"start":0.5,"end":0.9,"text":"Goodbye."}]})",
    };
    std::atomic<int> served = 0;
    RecordingHttpServer server([&](const auto&) {
        return RecordingHttpServer::Reply{200, replies[served++ % 3]};
    });
    auto request = cloudRequest(longRecording(), server.url("/v1/audio/transcriptions"));
    request.model = " whisper-1 ";
    request.apiKey = "sk-test-key";
    request.language = "de";
    request.vocabulary = "Vellorquin, Kubernetes";

    const auto result = TranscriptionService::transcribeDetailedBlocking(request);

    EXPECT_EQ(result.text, "Please transcribe see you later. Goodbye.");
    const std::vector<TranscriptionSegment> expected = {
        {1, 1.9, "Please transcribe", {}},
        {599, 599.9, "see you", {}},
        {600, 600.4, "later.", {}},
        {1196.5, 1196.9, "Goodbye.", {}},
    };
    EXPECT_EQ(result.segments, expected);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::pair<std::size_t, std::size_t> ranges[] = {
        {0, 9'600'000}, {9'568'000, 19'168'000}, {19'136'000, kLongFrames}};
    std::vector<std::string> boundaries;
    for (std::size_t n = 0; n < requests.size(); ++n) {
        const auto& received = requests[n];
        EXPECT_EQ(received.method, "POST");
        EXPECT_EQ(received.target, "/v1/audio/transcriptions");
        EXPECT_EQ(received.header("Authorization"), "Bearer sk-test-key");
        const std::string boundary = boundaryOf(received.header("Content-Type").value_or(""));
        ASSERT_FALSE(boundary.empty()) << received.header("Content-Type").value_or("none");
        boundaries.push_back(boundary);
        const auto [first, end] = ranges[n];
        const std::string chunk = wavHeader(end - first) + longPcm().substr(first * 2, (end - first) * 2);
        const bool exact = received.body == multipart(boundary,
                                                      {{"model", " whisper-1 "},
                                                       {"response_format", "json"},
                                                       {"language", "de"},
                                                       {"prompt", "Vellorquin, Kubernetes"}},
                                                      chunk);
        EXPECT_TRUE(exact) << "chunk " << n << ": " << received.body.substr(0, 600);
    }
    EXPECT_NE(boundaries[0], boundaries[1]);
    EXPECT_NE(boundaries[1], boundaries[2]);
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(TranscriptionServiceTest, CloudSendsNoKeyLanguageOrPromptThatIsNotSet) {
    RecordingHttpServer server([](const auto&) {
        return RecordingHttpServer::Reply{200, R"({"text":" Hello there. "})"};
    });
    const auto short16k = media::sox(speech_, dir_ / "short.wav", {"-r", "16000", "-c", "1", "-b", "16"});
    for (const char* language : {"", "auto"}) {
        auto request = cloudRequest(speech_, server.url("/v1/audio/transcriptions"));
        request.language = language;
        EXPECT_EQ(TranscriptionService::transcribeDetailedBlocking(request).text, "Hello there.");
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto frames = static_cast<std::size_t>(platform::audio::probe(short16k).frameCount);
    for (const auto& received : requests) {
        EXPECT_FALSE(received.header("Authorization"));
        const std::string boundary = boundaryOf(received.header("Content-Type").value_or(""));
        const std::string prefix =
            multipart(boundary, {{"model", "whisper-1"}, {"response_format", "json"}}, "");
        const std::string head = prefix.substr(0, prefix.find("\r\n\r\n", prefix.find("filename")) + 4);
        EXPECT_EQ(received.body.substr(0, head.size()), head);
        EXPECT_EQ(received.body.size(), prefix.size() + 44 + frames * 2);
    }
}

TEST_F(TranscriptionServiceTest, CloudFailuresEndTheCallAndRemoveItsFolder) {
    struct Case {
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {401, R"({"error":"bad key"})",
         "Provider request failed (HTTP 401). Check the API key and model access."},
        {413, "", "Provider request failed (HTTP 413). The audio file exceeds this provider's upload limit."},
        {500, "oops", "Provider request failed (HTTP 500). Check the endpoint and provider status."},
        {200, "<html>not json</html>", "JSON error"},
        {200, R"({"segments":[]})", "JSON error"},
    };
    for (const auto& c : cases) {
        RecordingHttpServer server([&](const auto&) { return RecordingHttpServer::Reply{c.status, c.body}; });
        auto request = cloudRequest(speech_, server.url("/v1/audio/transcriptions"));
        EXPECT_EQ(outcome([&] { TranscriptionService::transcribeDetailedBlocking(request); }), c.expected)
            << c.status;
        EXPECT_TRUE(workingFolders().empty());
    }
    testing_support::RefusingPort refusing;
    const std::string refused = outcome([&] {
        TranscriptionService::transcribeDetailedBlocking(cloudRequest(speech_, refusing.url("/v1")));
    });
    EXPECT_EQ(refused.rfind("other error: ", 0), 0u) << "the transfer's own error: " << refused;
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(TranscriptionServiceTest, CancellingDuringAnUploadStopsIt) {
    std::atomic<bool> release = false;
    RecordingHttpServer server([&](const auto&) {
        testing_support::eventually([&] { return release.load(); });
        return RecordingHttpServer::Reply{200, R"({"text":"late"})"};
    });
    platform::ManualMainQueue queue;
    const auto request = cloudRequest(speech_, server.url("/v1/audio/transcriptions"));
    auto task = platform::spawn(queue, [&] { return TranscriptionService::transcribeDetailed(request); });
    queue.runUntilIdle(false, 10ms);
    ASSERT_TRUE(testing_support::eventually([&] { return !server.requests().empty(); }));
    ASSERT_EQ(server.requests().size(), 1u);
    task.cancel();
    ASSERT_TRUE(queue.runUntil([&] { return task.isDone(); }));
    release = true;
    EXPECT_EQ(outcome([&] { task.result(); }), "cancelled");
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(TranscriptionServiceTest, TheUploadRequestFollowsTheProvidersCapabilities) {
    const auto chunk = media::sox(speech_, dir_ / "chunk-0.wav", {"-r", "16000", "-c", "1", "-b", "16"});
    const std::string wav = readFile(chunk);
    const auto capabilities = [](std::string format, bool prompt, bool diarization) {
        SpeechProviderCapabilities c;
        c.responseFormat = std::move(format);
        c.supportsPrompt = prompt;
        c.supportsDiarization = diarization;
        return c;
    };
    struct Case {
        SpeechProviderCapabilities capabilities;
        std::string language, vocabulary;
        std::vector<Field> fields;
    } cases[] = {
        {capabilities("json", true, false), "", "", {{"model", "m"}, {"response_format", "json"}}},
        {capabilities("verbose_json", true, false),
         "fr",
         "Lumaret",
         {{"model", "m"},
          {"response_format", "verbose_json"},
          {"language", "fr"},
          {"prompt", "Lumaret"},
          {"timestamp_granularities[]", "segment"}}},
        {capabilities("diarized_json", false, true),
         "auto",
         "Lumaret",
         {{"model", "m"}, {"response_format", "diarized_json"}, {"chunking_strategy", "auto"}}},
        {capabilities("json", false, false),
         "de",
         "Lumaret",
         {{"model", "m"}, {"response_format", "json"}, {"language", "de"}}},
    };
    for (const auto& c : cases) {
        auto request = cloudRequest(chunk, "https://api.example.com/v1/audio/transcriptions");
        request.model = "m";
        request.apiKey = "sk-1";
        request.language = c.language;
        request.vocabulary = c.vocabulary;
        const auto http = TranscriptionService::cloudRequest(request, c.capabilities);
        EXPECT_EQ(http.method, "POST");
        EXPECT_EQ(http.url, "https://api.example.com/v1/audio/transcriptions");
        EXPECT_EQ(http.idleTimeout, std::chrono::milliseconds(60'000));
        EXPECT_EQ(http.headers.value("Authorization"), "Bearer sk-1");
        const std::string boundary = boundaryOf(http.headers.value("Content-Type").value_or(""));
        ASSERT_FALSE(boundary.empty());
        EXPECT_EQ(http.body, multipart(boundary, c.fields, wav)) << c.capabilities.responseFormat;
    }
}

TEST_F(TranscriptionServiceTest, TheUploadNamesTheFileByItsExtensionAndRespectsTheSizeLimit) {
    struct Case {
        const char* file;
        const char* fileName;
        const char* type;
    } cases[] = {
        {"clip.wav", "recording.wav", "audio/wav"},
        {"clip.MP3", "recording.mp3", "audio/mpeg"},
        {"clip.m4a", "recording.m4a", "audio/mp4"},
        {"clip.mp4", "recording.mp4", "audio/mp4"},
        {"clip.flac", "recording.flac", "audio/flac"},
        {"clip.ogg", "recording.ogg", "audio/ogg"},
        {"clip.webm", "recording.webm", "audio/webm"},
        {"clip.opus", "recording.opus", "application/octet-stream"},
        {"clip.we-bm", "recording.audio", "application/octet-stream"},
        {"clip", "recording.audio", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        writeFile(dir_ / c.file, "bytes");
        const auto http =
            TranscriptionService::cloudRequest(cloudRequest(dir_ / c.file, "https://api.example.com/v1"), {});
        const std::string boundary = boundaryOf(http.headers.value("Content-Type").value_or(""));
        EXPECT_EQ(http.body, multipart(boundary, {{"model", "whisper-1"}, {"response_format", "json"}},
                                       "bytes", c.fileName, c.type))
            << c.file;
        EXPECT_FALSE(http.headers.contains("Authorization"));
    }

    writeFile(dir_ / "chunk.wav", std::string(1000, 'x'));
    SpeechProviderCapabilities limited;
    limited.maximumUploadBytes = 1000;
    const auto atLimit = cloudRequest(dir_ / "chunk.wav", "https://api.example.com/v1");
    EXPECT_EQ(outcome([&] { TranscriptionService::cloudRequest(atLimit, limited); }), "ok");
    limited.maximumUploadBytes = 999;
    EXPECT_EQ(outcome([&] { TranscriptionService::cloudRequest(atLimit, limited); }),
              "The audio chunk exceeds this provider's upload limit.");
}

} // namespace
} // namespace vellorquin
