#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"
#include "platform/crypto.h"
#include "platform/private_files.h"
#include "platform/subprocess.h"
#include "testing/build_paths.h"
#include "testing/history_library.h"
#include "testing/killed_at_call.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <vector>

namespace vellorquin {
namespace {

using testing_support::readFile;

constexpr std::string_view kStopped =
    "Lumaret: Quitting before the library was encrypted: it stays unencrypted, as it was. Choose "
    "\u201CEncrypt library\u201D again after Lumaret starts.\n";
constexpr std::string_view kFinished =
    "Lumaret: The library was encrypted before quitting; no unencrypted copy is left.\n";

class AppStoreEncryption : public AppStoreFixture {
protected:
    // The names in the library folder (its recordings folder aside).
    std::vector<std::string> libraryFiles() const {
        std::vector<std::string> names;
        for (const auto& file : std::filesystem::directory_iterator(root()))
            if (!file.is_directory())
                names.push_back(file.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static LibraryState oneEntry() {
        Transcript entry;
        entry.title = "Halvorsen freight";
        entry.raw = entry.text = "Halvorsen freight quotes arrive Thursday.";
        LibraryState library;
        library.history = {entry};
        return library;
    }
};

// "Encrypt library" runs one at a time: from its ask to its end (the save of a library never saved included)
// the store is busy, so that a second ask from any road (the button, a confirmation still open, automation)
// does nothing, and once a quit has begun nothing starts. The quit stops the one that runs, before its vault,
// and says so once.
TEST_F(AppStoreEncryption, ASecondAskDoesNothingAndTheQuitStopsTheOneThatRuns) {
    struct Case {
        const char* name;
        bool onDisk; // else the library was never saved, and is saved first
        int asksBefore;
        int asksAfter; // once the quit has begun
    };
    const Case cases[] = {
        {"a library on disk, asked twice", true, 2, 0},
        {"a library on disk, asked again once the quit began", true, 1, 1},
        {"a library never saved, asked twice", false, 2, 0},
        {"a library never saved, asked again once the quit began", false, 1, 1},
    };
    // The keyring holds the key already: the encryption reads it, whatever the quit tells the keyring.
    keychain.save(
        platform::crypto::base64Encode(platform::crypto::randomBytes(platform::crypto::kAes256KeySize)),
        LibraryVault::keyAccount(root()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset();
        std::filesystem::remove_all(root());
        if (c.onDisk)
            storeLibrary(oneEntry());
        const std::string plain = c.onDisk ? readFile(root() / "library.json") : LibraryState{}.encoded();
        AppStore& s = start();
        if (c.onDisk)
            secrets->holdLookups(); // the encryption waits on the key's lookup until the quit has begun
        for (int ask = 0; ask < c.asksBefore; ++ask)
            s.enableTranscriptEncryption();
        EXPECT_TRUE(s.busy()) << "its button is disabled while it runs";
        const bool asked =
            !c.onDisk || testing_support::eventually([&] { return secrets->heldLookups() > 0; });
        ::testing::internal::CaptureStderr();
        auto cleanup = platform::spawn(queue, [&s] { return s.prepareForTermination(); });
        while (!s.isTerminating() && queue.runOne()) {
        }
        for (int ask = 0; ask < c.asksAfter; ++ask)
            s.enableTranscriptEncryption();
        secrets->releaseLookups();
        ASSERT_TRUE(asked) << "the encryption never asked the keyring";
        ASSERT_TRUE(queue.runUntil([&] { return cleanup.isDone(); }));
        store.reset(); // the program ends: what its writer still holds is written
        ASSERT_TRUE(queue.runUntilIdle());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), kStopped);
        ASSERT_EQ(libraryFiles(), std::vector<std::string>{"library.json"});
        EXPECT_EQ(readFile(root() / "library.json"), plain);
    }
}

// A quit (a real termination signal) at each step of "Encrypt library": before its vault has its name the
// library stays plain and whole with nothing beside it, and the quit says so, never that the keyring is
// locked, though the keyring refuses the quitting program the key it was about to store; from the naming on,
// the encryption ends, the plain copy goes, and the quit says that. The store runs in a program of its own,
// held at the step's file operation (or with the keyring's answer held) while the signal arrives and the quit
// begins.
TEST_F(AppStoreEncryption, AQuitAtEachStepLeavesTheLibraryWholeAndSaysWhatBecameOfIt) {
    using testing_support::PathCall;
    using Path = std::filesystem::path;
    const auto named = [](std::string_view name) {
        return [name](const Path& path) { return path == name; };
    };
    // A file written to become the library or the vault, under its temporary name.
    const auto temporary = [](const Path& path) {
        return path.filename().string().starts_with(LibraryVault::kTemporaryPrefix);
    };
    struct Step {
        const char* name;
        bool onDisk;                  // else the library was never saved, and is saved first
        std::optional<PathCall> call; // none: held at the keyring's answer
        std::function<bool(const Path&)> path;
        int occurrence;
        bool encrypted;
    };
    // The start reads the plain library once before the encryption reads it, and reads it again once it has
    // read back the file it wrote.
    const Step steps[] = {
        {"saving a library never saved first", false, PathCall::renameTo, named("library.json"), 1, false},
        {"reading the plain library", true, PathCall::open, named("library.json"), 2, false},
        {"reading the key", true, std::nullopt, {}, 0, false},
        {"encrypting, before its file is written", true, PathCall::open, temporary, 1, false},
        {"reading the written file back", true, PathCall::open, temporary, 2, false},
        {"reading the plain library again", true, PathCall::open, named("library.json"), 3, false},
        {"naming the vault", true, PathCall::linkTo, named("library.vault"), 1, true},
        {"removing the plain copy", true, PathCall::unlink, named("library.json"), 1, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::filesystem::remove_all(root());
        if (step.onDisk)
            storeLibrary(oneEntry());
        const std::optional<std::string> plain =
            step.onDisk ? std::optional(readFile(root() / "library.json")) : std::nullopt;
        const Path said = dir / "said";
        const Path printed = dir / "printed";
        std::vector<std::string> arguments{root().string(), (dir / "Models").string()};
        bool endedWell = false; // it ended by itself, with status 0
        if (step.call) {
            const auto run = testing_support::runHeldAtCall(
                testing_support::build_paths::kAppStoreEncrypt, arguments, said, printed, *step.call,
                step.path, step.occurrence, [](pid_t program) { ::kill(program, SIGTERM); },
                [&printed] { return readFile(printed).find("quitting\n") != std::string::npos; });
            EXPECT_TRUE(run.reached) << "the step was never reached";
            endedWell = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
        } else {
            arguments.push_back("hold-key");
            platform::SpawnOptions options;
            options.executable = testing_support::build_paths::kAppStoreEncrypt;
            options.arguments = arguments;
            options.environment = platform::currentEnvironment();
            options.standardOutput = platform::Redirect::pipe();
            options.standardError = platform::Redirect::file(said);
            platform::Subprocess program(options);
            EXPECT_EQ(program.readLine(64, testing_support::kHangLimit).bytes, "encrypting");
            EXPECT_EQ(program.readLine(64, testing_support::kHangLimit).bytes, "asking the keyring");
            program.terminate();
            EXPECT_EQ(program.readLine(64, testing_support::kHangLimit).bytes, "quitting");
            // The key was not stored yet: the quit asks the keyring nothing more (it would store a new one).
            EXPECT_EQ(program.readLine(64, testing_support::kHangLimit).bytes,
                      "asked of the keyring once quitting: 0");
            endedWell = program.wait().succeeded();
        }
        EXPECT_TRUE(endedWell) << readFile(said);
        EXPECT_EQ(readFile(said), step.encrypted ? kFinished : kStopped);
        if (step.encrypted) {
            EXPECT_EQ(libraryFiles(), std::vector<std::string>{"library.vault"});
        } else {
            const bool plainAlone = libraryFiles() == std::vector<std::string>{"library.json"};
            EXPECT_TRUE(plainAlone) << ::testing::PrintToString(libraryFiles());
            // The library as it was; one never saved as the program saved it first, whole.
            if (plainAlone && plain) {
                EXPECT_EQ(readFile(root() / "library.json"), *plain);
            } else if (plainAlone) {
                EXPECT_TRUE(LibraryState::decode(readFile(root() / "library.json")).history.empty());
            }
        }
    }
}

// A quit at instants inside the long steps of "Encrypt library", at a real size (100,000 entries): the
// program is held at a piece of a step (a read of the plain library, the write of an encrypted piece, its
// flush to the disk, a read of the written file back, a read of the plain library again) while a termination
// signal arrives, and once its quit has begun the piece goes on. No further piece of that step is done
// (counted, not timed), the library stays plain and whole with nothing beside it, and the quit says so.
TEST_F(AppStoreEncryption, AQuitInsideALongStepEndsItWithinThePieceUnderWay) {
    using testing_support::FileStep;
    using testing_support::PathCall;
    static const std::string document = testing_support::generatedLibrary(100'000).encoded();
    // Pieces of a mebibyte: the instants are the third piece's call and one halfway.
    const int pieces = static_cast<int>(document.size() >> 20);
    ASSERT_GE(pieces, 16) << "not a long library";

    // The calls of the step: reads of the plain library once it was opened `opened` times (the start reads
    // it first), or the calls of `call` on the file written to become the vault.
    using Chosen = std::function<bool(const FileStep&)>;
    const auto plainRead = [](int opened) -> std::function<Chosen()> {
        return [opened] {
            auto opens = std::make_shared<int>(0);
            return [opened, opens](const FileStep& step) {
                if (step.path.filename() != "library.json")
                    return false;
                if (step.call == PathCall::open)
                    ++*opens;
                return step.call == PathCall::read && *opens == opened;
            };
        };
    };
    const auto written = [](PathCall call) -> std::function<Chosen()> {
        return [call] {
            return [call](const FileStep& step) {
                return step.call == call &&
                       step.path.filename().string().starts_with(LibraryVault::kTemporaryPrefix);
            };
        };
    };
    struct Step {
        const char* name;
        std::vector<PathCall> kinds;
        std::function<Chosen()> chosen; // a fresh one for each run
    };
    const Step steps[] = {
        {"reading the plain library", {PathCall::open, PathCall::read}, plainRead(2)},
        {"encrypting and writing a piece", {PathCall::write}, written(PathCall::write)},
        {"sending a written piece to the disk", {PathCall::flush}, written(PathCall::flush)},
        {"reading the written file back", {PathCall::read}, written(PathCall::read)},
        {"reading the plain library again", {PathCall::open, PathCall::read}, plainRead(3)},
    };
    for (const Step& step : steps) {
        for (const int occurrence : {3, pieces / 2}) {
            SCOPED_TRACE(std::string(step.name) + ", call " + std::to_string(occurrence));
            std::filesystem::remove_all(root());
            platform::private_files::createDirectories(root());
            platform::private_files::writeAtomically(root() / "library.json", document);
            const std::filesystem::path said = dir / "said";
            const std::filesystem::path printed = dir / "printed";
            const auto run = testing_support::runStoppedAtCall(
                testing_support::build_paths::kAppStoreEncrypt, {root().string(), (dir / "Models").string()},
                said, printed, step.kinds, step.chosen(), occurrence,
                {[](pid_t program) {
                     ::kill(program, SIGTERM);
                     return false;
                 },
                 [&printed] { return readFile(printed).find("quitting\n") != std::string::npos; }});
            ASSERT_TRUE(run.reached) << "the step was never reached";
            EXPECT_EQ(run.chosenAfter, 0) << "pieces of the step done after the stop";
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << readFile(said);
            EXPECT_EQ(readFile(said), kStopped);
            ASSERT_EQ(libraryFiles(), std::vector<std::string>{"library.json"});
            EXPECT_TRUE(readFile(root() / "library.json") == document) << "the plain library changed";
        }
    }
}

} // namespace
} // namespace vellorquin
