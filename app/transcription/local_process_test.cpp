#include "app/library/provider_error.h"
#include "app/transcription/local_process.h"
#include "platform/error.h"
#include "platform/task.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace vellorquin {
namespace {

using std::chrono::milliseconds;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;

// A fake tool: a shell script in the test's folder.
std::string writeScript(const TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
    return path.string();
}

// True while this process has any child, running or a zombie (nothing is reaped by asking).
bool hasChildren() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

std::string runError(const std::string& executable, const std::filesystem::path& directory,
                     const LocalProcessTiming& timing = {}) {
    try {
        LocalProcess::run(executable, {}, directory, {}, timing);
    } catch (const ProviderError& error) {
        return error.what();
    }
    return "no error";
}

// Waits for the fake tool to say it runs; bounded so that a broken launch fails instead of hanging.
void waitForFile(const std::filesystem::path& file) {
    ASSERT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(file); })) << file;
}

TEST(LocalProcessEnvironment, RemovesInjectionVariablesAndFixesPath) {
    struct Case {
        const char* name;
        platform::Environment input;
        platform::Environment expected;
    };
    const std::string path(LocalProcessEnvironment::kPath);
    const Case cases[] = {
        {"removed names",
         {{"DYLD_INSERT_LIBRARIES", "/x.dylib"},
          {"DYLD_", "prefix alone"},
          {"GGML_X", "1"},
          {"LD_PRELOAD", "/x.so"},
          {"LD_LIBRARY_PATH", "/x"},
          {"HOME", "/home/u"}},
         {{"HOME", "/home/u"}, {"PATH", path}}},
        {"names compared with case and exactly",
         {{"dyld_x", "kept"},
          {"ggml_y", "kept"},
          {"LD_PRELOAD_X", "kept"},
          {"MY_LD_PRELOAD", "kept"},
          {"XDYLD_A", "kept"},
          {"LD_LIBRARY_PATHS", "kept"}},
         {{"dyld_x", "kept"},
          {"ggml_y", "kept"},
          {"LD_PRELOAD_X", "kept"},
          {"MY_LD_PRELOAD", "kept"},
          {"XDYLD_A", "kept"},
          {"LD_LIBRARY_PATHS", "kept"},
          {"PATH", path}}},
        {"own PATH replaced, never extended",
         {{"PATH", "/opt/evil/bin:/usr/bin"}, {"LANG", "de_DE.UTF-8"}, {"TMPDIR", "/t"}},
         {{"PATH", path}, {"LANG", "de_DE.UTF-8"}, {"TMPDIR", "/t"}}},
        {"empty environment", {}, {{"PATH", path}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalProcessEnvironment::sanitized(c.input), c.expected);
    }
}

TEST(LocalProcess, ToolGetsTheSanitizedEnvironmentAndItsArgumentsUnchanged) {
    TempDir dir;
    const auto out = dir / "seen";
    std::filesystem::create_directory(out);
    const auto tool = writeScript(dir, "whisper-cli",
                                  "/usr/bin/env > '" + (out / "env").string() + "'\n" +
                                      "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" +
                                      (out / "args").string() + "'\n");
    ScopedEnv dyld("DYLD_INSERT_LIBRARIES", "/nowhere/inject.dylib");
    ScopedEnv ggml("GGML_METAL_PATH_RESOURCES", "/nowhere");
    ScopedEnv preload("LD_PRELOAD", "/nowhere/inject.so");
    ScopedEnv libraries("LD_LIBRARY_PATH", "/nowhere/lib");
    ScopedEnv lower("dyld_x", "kept");
    ScopedEnv longer("LD_PRELOAD_X", "kept too");
    ScopedEnv ownPath("PATH", "/opt/own/bin:/usr/bin");

    const std::vector<std::string> arguments = {
        "-m", "/models/ggml base.bin",  "-f", "chunk.wav", "-oj", "-ml", "1", "-l", "auto", "--prompt",
        "",   "it's \"quoted\" $HOME *"};
    LocalProcess::run(tool, arguments, dir.path(), {});

    const std::string env = readFile(out / "env");
    for (const char* gone :
         {"DYLD_INSERT_LIBRARIES=", "GGML_METAL_PATH_RESOURCES=", "LD_PRELOAD=", "LD_LIBRARY_PATH="})
        EXPECT_EQ(env.find(std::string("\n") + gone), std::string::npos) << gone << " in\n" << env;
    EXPECT_NE(env.find("\ndyld_x=kept\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nLD_PRELOAD_X=kept too\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("/opt/own/bin"), std::string::npos) << env;

    std::string expectedArguments;
    for (const auto& argument : arguments)
        expectedArguments += "[" + argument + "]\n";
    EXPECT_EQ(readFile(out / "args"), expectedArguments);
}

TEST(LocalProcess, LogTakesBothStreamsAndEachRunReplacesIt) {
    TempDir dir;
    const auto log = dir / "process.log";
    writeFile(log, "a much longer log of an earlier run that must not survive\n");
    LocalProcess::run(writeScript(dir, "first", "echo first out\necho first err >&2\necho first end\n"), {},
                      dir.path(), {});
    EXPECT_EQ(readFile(log), "first out\nfirst err\nfirst end\n");
    EXPECT_EQ(testing_support::fileMode(log), 0600u);

    EXPECT_EQ(runError(writeScript(dir, "second", "echo second >&2\nexit 2\n"), dir.path()),
              "whisper-cli exited with status 2. Check the executable, model and available memory.");
    EXPECT_EQ(readFile(log), "second\n");
}

TEST(LocalProcess, NonZeroStatusNamesTheStatus) {
    TempDir dir;
    struct Case {
        const char* script;
        int status;
    };
    // A child ended by a signal reads as the signal's number.
    const Case cases[] = {{"exit 1\n", 1},
                          {"exit 3\n", 3},
                          {"exit 255\n", 255},
                          {"kill -KILL $$\n", 9},
                          {"kill -TERM $$\n", 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(runError(writeScript(dir, "tool", c.script), dir.path()),
                  "whisper-cli exited with status " + std::to_string(c.status) +
                      ". Check the executable, model and available memory.");
        EXPECT_FALSE(hasChildren());
    }
    EXPECT_EQ(runError(writeScript(dir, "tool", "exit 0\n"), dir.path()), "no error");
}

TEST(LocalProcess, StopsAToolThatRunsPastTheTimeLimit) {
    TempDir dir;
    const LocalProcessTiming shortLimit{.timeLimit = milliseconds(300),
                                        .pollInterval = milliseconds(10),
                                        .stopChecks = 20,
                                        .stopCheckInterval = milliseconds(5)};
    const char* scripts[] = {"exec sleep infinity\n", "trap '' TERM\nexec sleep infinity\n"};
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        EXPECT_EQ(runError(writeScript(dir, "tool", script), dir.path(), shortLimit),
                  "Local transcription timed out after 30 minutes.");
        EXPECT_FALSE(hasChildren()) << "the tool was not reaped";
    }
}

TEST(LocalProcess, CancellationFromAnotherThreadStopsTheToolEvenWhenItIgnoresTerminate) {
    TempDir dir;
    const auto started = dir / "started";
    const char* traps[] = {"", "trap '' TERM\n"};
    for (const char* trap : traps) {
        SCOPED_TRACE(trap);
        std::filesystem::remove(started);
        // The pid is written under another name and moved into place, so the file is whole once it exists.
        const auto tool =
            writeScript(dir, "tool",
                        std::string(trap) + "echo $$ > '" + started.string() + ".new' && mv '" +
                            started.string() + ".new' '" + started.string() + "'\nexec sleep infinity\n");
        std::stop_source cancel;
        auto run = std::async(std::launch::async,
                              [&] { LocalProcess::run(tool, {}, dir.path(), cancel.get_token()); });
        waitForFile(started);
        cancel.request_stop();
        EXPECT_THROW(run.get(), platform::CancellationError);
        const pid_t pid = std::stoi(readFile(started));
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        EXPECT_FALSE(hasChildren());
    }
}

TEST(LocalProcess, CancelledBeforeTheFirstCheckStillReapsTheTool) {
    TempDir dir;
    std::stop_source cancel;
    cancel.request_stop();
    EXPECT_THROW(LocalProcess::run(writeScript(dir, "tool", "exec sleep infinity\n"), {}, dir.path(),
                                   cancel.get_token()),
                 platform::CancellationError);
    EXPECT_FALSE(hasChildren());
}

TEST(LocalProcess, LogAndLaunchFailuresAreThePlatformsErrors) {
    TempDir dir;
    const auto marker = dir / "started";
    const auto tool = writeScript(dir, "tool", "touch '" + marker.string() + "'\n");
    writeFile(dir / "plain", "#!/bin/sh\nexit 0\n");
    struct Case {
        const char* name;
        std::string executable;
        std::filesystem::path directory;
        int code;
    };
    const Case cases[] = {
        {"log folder missing", tool, dir / "missing", ENOENT},
        {"executable missing", (dir / "no-such-tool").string(), dir.path(), ENOENT},
        {"not executable", (dir / "plain").string(), dir.path(), EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            LocalProcess::run(c.executable, {}, c.directory, {});
            ADD_FAILURE() << "ran";
        } catch (const platform::SystemError& error) {
            EXPECT_EQ(error.code(), c.code) << error.what();
        }
        EXPECT_FALSE(std::filesystem::exists(marker));
        EXPECT_FALSE(hasChildren());
    }
}

} // namespace
} // namespace vellorquin
