#include "platform/resources.h"
#include "testing/build_paths.h"
#include "testing/temp_dir.h"
#include "testing/worker/test_programs.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace vellorquin {
namespace {

using live::test_programs::runOrThrow;
using live::test_programs::runProgram;
using testing_support::readFile;
using testing_support::TempDir;

bool isExecutableFile(const std::filesystem::path& path) {
    return std::filesystem::is_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

// This build installed into a fresh prefix: the program and the helper programs it starts land where the
// installed program looks for them, and the helpers run from there with nothing of the build tree.
TEST(InstalledTree, TheProgramFindsItsHelpersWhereTheyAreInstalled) {
    TempDir work;
    const std::filesystem::path prefix = work / "prefix";
    const auto install =
        runProgram(work.path(), testing_support::build_paths::kCMakeCommand,
                   {"--install", testing_support::build_paths::kBuildDir, "--prefix", prefix.string()});
    ASSERT_TRUE(install.status.succeeded()) << install.output << install.errors;

    const std::filesystem::path program = prefix / "bin" / "Lumaret";
    ASSERT_TRUE(isExecutableFile(program));
    // What the installed program computes from its own path when no override is set.
    const auto resources = platform::Resources::folderFor(program, nullptr);
    ASSERT_EQ(resources, prefix / "lib" / "lumaret");
    for (const char* helper : {"vellorquin-live", "whisper-cli"})
        EXPECT_TRUE(isExecutableFile(*resources / "bin" / helper)) << helper;

    const std::filesystem::path model = live::test_programs::makeSayingModel(work.path(), "Lumaret");
    const std::filesystem::path tone = work / "tone.wav";
    runOrThrow(work.path(), "/usr/bin/sox",
               {"-n", "-r", "16000", "-c", "1", "-b", "16", tone.string(), "synth", "1", "sine", "440"});
    const auto transcribed = runProgram(work.path(), (*resources / "bin" / "whisper-cli").string(),
                                        {"-m", model.string(), "-f", tone.string(), "-l", "en", "-t", "1",
                                         "-nt", "-otxt", "-of", (work / "transcript").string()});
    ASSERT_TRUE(transcribed.status.succeeded()) << transcribed.errors;
    EXPECT_EQ(readFile(work / "transcript.txt"), "Lumaret\n");

    // The worker loads the model, says it is ready, and ends at the end of its input (a zero-sample count).
    const auto worker = runProgram(work.path(), (*resources / "bin" / "vellorquin-live").string(),
                                   {model.string(), "en"}, std::string(4, '\0'));
    EXPECT_TRUE(worker.status.succeeded()) << worker.status.status;
    EXPECT_EQ(worker.output, "{\"ready\":true,\"protocol\":1}\n");
}

} // namespace
} // namespace vellorquin
