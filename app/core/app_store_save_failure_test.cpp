#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"
#include "app/core/save_steps_test_support.h"
#include "platform/subprocess.h"
#include "testing/build_paths.h"
#include "testing/killed_at_call.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

// A save that the system refuses at any of its steps: the store runs in a program of its own
// (testing/app_store_save.cpp) on a real library folder, and each call that its save makes there is refused
// in turn, with the error the system gives that kind of call, as a full disk, a failing device, a folder gone
// with its disk or a file system without permissions would refuse it.
namespace vellorquin {
namespace {

using testing_support::FileStep;
using testing_support::PathCall;
using testing_support::readFile;

constexpr std::string_view kNotPrivate =
    "cannot be made private (Operation not permitted). The library is saved there all the same";

// What the program printed after one of its saves (see testing/app_store_save.cpp).
struct Seen {
    std::vector<std::string> shown;
    std::vector<std::string> onDisk;
    bool quitWarns = false;
    std::string status;
};

std::vector<std::string> phrasesOf(std::string_view listed) {
    std::vector<std::string> phrases;
    while (!listed.empty()) {
        const std::size_t comma = listed.find(", ");
        phrases.emplace_back(listed.substr(0, comma));
        listed = comma == std::string_view::npos ? std::string_view() : listed.substr(comma + 2);
    }
    return phrases;
}

bool holds(const std::vector<std::string>& phrases, std::string_view phrase) {
    return std::ranges::find(phrases, phrase) != phrases.end();
}

// The blocks the program printed, by when; of a block printed more than once, the last.
std::map<std::string, Seen> seenIn(const std::string& printed) {
    static const std::string_view kWhen[] = {"started", "after the save", "after a retry",
                                             "after the second save"};
    std::map<std::string, Seen> seen;
    std::istringstream lines(printed);
    Seen* block = nullptr;
    for (std::string line; std::getline(lines, line);) {
        const auto value = [&line](std::string_view key) -> std::optional<std::string_view> {
            if (!line.starts_with(key))
                return std::nullopt;
            return std::string_view(line).substr(key.size());
        };
        if (std::ranges::find(kWhen, line) != std::end(kWhen))
            block = &(seen[line] = Seen{});
        else if (!block)
            continue;
        else if (const auto shown = value("shown: "))
            block->shown = phrasesOf(*shown);
        else if (const auto onDisk = value("on disk: "))
            block->onDisk = phrasesOf(*onDisk);
        else if (const auto warns = value("quit warns: "))
            block->quitWarns = *warns == "yes";
        else if (const auto status = value("status: "))
            block->status = *status;
    }
    return seen;
}

std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class AppStoreSaveFailure : public AppStoreFixture {
protected:
    AppStoreSaveFailure() {
        storeLibrary(LibraryState{});
        folder_ = std::filesystem::canonical(root());
    }

    std::vector<std::string> arguments(std::string_view mode) const {
        std::vector<std::string> given{root().string(), (dir / "Models").string()};
        if (!mode.empty())
            given.emplace_back(mode);
        return given;
    }

    // The call as it names the library folder; none for a call outside it.
    std::optional<std::string> stepOf(const FileStep& step) const {
        return save_steps::stepOf(folder_, step);
    }

    // Whether the program is between its change and the end of that change's save, as it printed.
    static bool saving(const std::filesystem::path& printed) {
        const std::string text = readFile(printed);
        return text.find("changing\n") != std::string::npos &&
               text.find("after the save\n") == std::string::npos;
    }

    // Every call the save of the change makes in the library folder, in order, as stepOf names them. A call
    // made again at once is one step done in pieces (a write as the encryption goes), whose number varies
    // from run to run: its first piece stands for it.
    save_steps::Steps callsOfTheSave(std::string_view mode) {
        const std::filesystem::path said = dir / "said", printed = dir / "printed";
        save_steps::Steps calls;
        const auto run = testing_support::runStoppedAtCall(
            testing_support::build_paths::kAppStoreSave, arguments(mode), said, printed,
            save_steps::kEveryCall,
            [&](const FileStep& step) {
                if (const auto named = stepOf(step); named && saving(printed))
                    save_steps::addStep(calls, step.call, *named);
                return false;
            },
            1, {});
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << readFile(said);
        return calls;
    }

    std::filesystem::path folder_;
};

// Each call of the save refused in turn (found by watching the save: the library folder's check and
// permissions, the vault's examination of the folder and its files, the temporary file's creation, write and
// flush, its naming, and the tidying after it), of a plain library and of an encrypted one: the change stays
// shown, a quit asked for meanwhile warns unless the change is on disk all the same, the failure is said
// once, and the change is on disk once the call runs again, without anything the user does; a later change is
// saved at once.
TEST_F(AppStoreSaveFailure, ARefusalAtAnyStepKeepsTheChangeWarnsOfItAndSavesItOnceTheStepSucceeds) {
    for (const std::string_view mode : {"", "encrypted"}) {
        SCOPED_TRACE(mode.empty() ? "plain" : "encrypted");
        store.reset();
        std::filesystem::remove_all(root());
        storeLibrary(LibraryState{});
        const auto calls = callsOfTheSave(mode);
        ASSERT_FALSE(calls.empty()) << "the save was never watched";
        std::map<std::pair<PathCall, std::string>, int> seenBefore;
        bool keptOnce = false;
        for (const auto& call : calls) {
            const int occurrence = ++seenBefore[call];
            SCOPED_TRACE(call.second + " (" + std::to_string(occurrence) + ")");
            std::filesystem::remove_all(root());
            storeLibrary(LibraryState{});
            const std::filesystem::path said = dir / "said", printed = dir / "printed";
            const auto run = testing_support::runFailingAtCall(
                testing_support::build_paths::kAppStoreSave, arguments(mode), said, printed, {call.first},
                [&](const FileStep& step) { return saving(printed) && stepOf(step) == call.second; },
                occurrence, save_steps::refusalOf(call.first), [] { return true; });
            const std::string log = readFile(said);
            EXPECT_TRUE(run.reached) << "the call was not made again";
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << log;
            const std::map<std::string, Seen> seen = seenIn(readFile(printed));
            ASSERT_TRUE(seen.contains("after the save") && seen.contains("after the second save"))
                << readFile(printed) << log;
            const Seen& refused = seen.at("after the save");
            EXPECT_TRUE(holds(refused.shown, "Lumaret")) << "the change stays shown";
            if (!holds(refused.onDisk, "Lumaret")) {
                keptOnce = true;
                EXPECT_TRUE(refused.quitWarns) << "a quit warns that it would be lost";
                EXPECT_TRUE(refused.status.starts_with("Changes not saved: ")) << refused.status;
                EXPECT_EQ(occurrences(log, "Could not save your changes: "), 1u) << "said once\n" << log;
            } else {
                EXPECT_FALSE(refused.quitWarns);
                EXPECT_EQ(occurrences(log, "Could not save your changes: "), 0u) << log;
            }
            const Seen& after = seen.at("after the second save");
            EXPECT_TRUE(holds(after.onDisk, "Lumaret") && holds(after.onDisk, "Corvenna"))
                << "on disk once the step succeeds, and the change after it";
            EXPECT_TRUE(holds(after.shown, "Lumaret") && holds(after.shown, "Corvenna"));
            EXPECT_FALSE(after.quitWarns);
        }
        EXPECT_TRUE(keptOnce) << "no refusal ever stopped the save";
    }
}

// The keyring's step of an encrypted library's save: while the keyring refuses the key, the change is kept,
// shown and warned of, and it lands as soon as the keyring comes back.
TEST_F(AppStoreSaveFailure, ARefusedKeyKeepsTheChangeUntilTheKeyringIsBack) {
    platform::SpawnOptions options;
    options.executable = testing_support::build_paths::kAppStoreSave;
    options.arguments = arguments("keyring");
    options.environment = platform::currentEnvironment();
    options.standardOutput = platform::Redirect::file(dir / "printed");
    options.standardError = platform::Redirect::file(dir / "said");
    platform::Subprocess program(options);
    EXPECT_TRUE(program.wait().succeeded()) << readFile(dir / "said");
    const std::map<std::string, Seen> seen = seenIn(readFile(dir / "printed"));
    ASSERT_TRUE(seen.contains("after the save") && seen.contains("after the second save"))
        << readFile(dir / "printed");
    const Seen& refused = seen.at("after the save");
    EXPECT_TRUE(holds(refused.shown, "Lumaret"));
    EXPECT_FALSE(holds(refused.onDisk, "Lumaret"));
    EXPECT_TRUE(refused.quitWarns);
    EXPECT_EQ(refused.status, "Changes not saved: the keyring is unavailable");
    const Seen& after = seen.at("after the second save");
    EXPECT_TRUE(holds(after.onDisk, "Lumaret") && holds(after.onDisk, "Corvenna"));
    EXPECT_FALSE(after.quitWarns);
}

// A library folder on a file system that keeps no permissions (FAT mounted without "quiet", some network
// mounts: every change of a mode is refused with EPERM, at every start and every save): the start opens the
// library there, says once that it cannot be made private, and every change is saved there, read back by the
// next start, which says it once as well.
TEST_F(AppStoreSaveFailure, AFolderThatCannotBeMadePrivateIsSaidOnceAndTheLibraryIsSavedThere) {
    const std::filesystem::path said = dir / "said", printed = dir / "printed";
    for (const char* run : {"first run", "next run"}) {
        SCOPED_TRACE(run);
        // What such a file system shows: modes that nothing can tighten.
        ::chmod(root().c_str(), 0755);
        ::chmod((root() / "library.json").c_str(), 0644);
        const auto ended = testing_support::runFailingAtCall(
            testing_support::build_paths::kAppStoreSave, arguments(""), said, printed, {PathCall::chmod},
            [&](const FileStep& step) { return stepOf(step).has_value(); }, 1, EPERM, [] { return true; });
        const std::string log = readFile(said);
        EXPECT_TRUE(ended.reached) << "no permission was ever set";
        EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << log;
        EXPECT_EQ(occurrences(log, kNotPrivate), 1u) << log;
        EXPECT_EQ(occurrences(log, "Could not"), 0u) << log;
        const std::map<std::string, Seen> seen = seenIn(readFile(printed));
        ASSERT_TRUE(seen.contains("after the save") && seen.contains("after the second save"))
            << readFile(printed) << log;
        if (std::string_view(run) == "next run") {
            EXPECT_TRUE(holds(seen.at("started").shown, "Lumaret") &&
                        holds(seen.at("started").shown, "Corvenna"))
                << "the next start reads what was saved";
        }
        EXPECT_TRUE(holds(seen.at("after the save").onDisk, "Lumaret"));
        EXPECT_FALSE(seen.at("after the save").quitWarns);
        EXPECT_TRUE(holds(seen.at("after the second save").onDisk, "Corvenna"));
    }
}

} // namespace
} // namespace vellorquin
