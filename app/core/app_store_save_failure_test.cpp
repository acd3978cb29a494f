#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"
#include "app/core/save_steps_test_support.h"
#include "platform/subprocess.h"
#include "testing/build_paths.h"
#include "testing/killed_at_call.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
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

// What a save or a start says of a library folder that cannot be made private, for the reason given.
std::string notPrivate(std::string_view reason) {
    return "cannot be made private (" + std::string(reason) + "). The library is saved there all the same";
}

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

    // A call that names the library folder or what is in it; none for a call that names nothing there.
    std::optional<std::string> stepOf(const FileStep& step) const {
        return save_steps::stepOf(folder_, step);
    }

    // Whether the program is between its change and the end of that change's save, as it printed.
    static bool saving(const std::filesystem::path& printed) {
        const std::string text = readFile(printed);
        return text.find("changing\n") != std::string::npos &&
               text.find("after the save\n") == std::string::npos;
    }

    // Whether the program has begun its change, as it printed.
    static bool changing(const std::filesystem::path& printed) {
        return readFile(printed).find("changing\n") != std::string::npos;
    }

    // Every call the save of the change makes in the library folder, of any kind, in order.
    std::vector<save_steps::Call> callsOfTheSave(std::string_view mode) {
        const std::filesystem::path said = dir / "said", printed = dir / "printed";
        std::vector<save_steps::Call> calls;
        const auto run = testing_support::runStoppedAtCall(
            testing_support::build_paths::kAppStoreSave, arguments(mode), said, printed, {PathCall::any},
            [&](const FileStep& step) {
                if (const auto named = stepOf(step); named && saving(printed))
                    save_steps::addCall(calls, step, *named);
                return false;
            },
            1, {});
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << readFile(said);
        return calls;
    }

    std::filesystem::path folder_;
};

// Each call of the save refused in turn, whatever its kind (found by watching every call the save makes in
// the library folder: the folder's check and permissions, the vault's examination of the folder and its
// files, the temporary file's creation, write and flush, its naming, and the tidying after it; a step added
// later too), of a plain library and of an encrypted one: the change stays shown, a quit asked for meanwhile
// warns unless the change is on disk all the same, the failure is said once, and the change is on disk once
// the call runs again, without anything the user does; a later change is saved at once.
TEST_F(AppStoreSaveFailure, ARefusalAtAnyStepKeepsTheChangeWarnsOfItAndSavesItOnceTheStepSucceeds) {
    for (const std::string_view mode : {"", "encrypted"}) {
        SCOPED_TRACE(mode.empty() ? "plain" : "encrypted");
        store.reset();
        std::filesystem::remove_all(root());
        storeLibrary(LibraryState{});
        const std::vector<save_steps::Call> calls = callsOfTheSave(mode);
        ASSERT_FALSE(calls.empty()) << "the save was never watched";
        std::map<std::string, int> seenBefore;
        bool keptOnce = false;
        for (const save_steps::Call& call : calls) {
            const int occurrence = ++seenBefore[call.step];
            SCOPED_TRACE(call.step + " (" + std::to_string(occurrence) + ")");
            std::filesystem::remove_all(root());
            storeLibrary(LibraryState{});
            const std::filesystem::path said = dir / "said", printed = dir / "printed";
            const auto run = testing_support::runFailingAtCall(
                testing_support::build_paths::kAppStoreSave, arguments(mode), said, printed, {PathCall::any},
                [&](const FileStep& step) { return saving(printed) && stepOf(step) == call.step; },
                occurrence, call.refusal, [] { return true; });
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

// A library folder on a file system that keeps no permissions: every change of a mode refused (FAT mounted
// without "quiet" or some network mounts with EPERM or ENOTSUP, FAT through FUSE with ENOSYS), or answered
// as done and not kept (exFAT), from the start or from a change on (a disk swapped meanwhile). Whichever of
// the start and the saves finds it first says once that it cannot be made private, and why; every change is
// saved there all the same, and the next start reads it back and says it once as well.
TEST_F(AppStoreSaveFailure, AFolderThatCannotBeMadePrivateIsSaidOnceAndTheLibraryIsSavedThere) {
    struct Refusal {
        const char* name;
        int error;    // 0: answered as done, and not kept
        bool onStart; // else from the change on: only a save can find it
    };
    const Refusal refusals[] = {
        {"EPERM, from the start", EPERM, true},      {"EPERM, from a change on", EPERM, false},
        {"ENOTSUP, from the start", ENOTSUP, true},  {"ENOSYS, from the start", ENOSYS, true},
        {"ENOSYS, from a change on", ENOSYS, false}, {"not kept, from the start", 0, true},
        {"not kept, from a change on", 0, false},
    };
    const std::filesystem::path said = dir / "said", printed = dir / "printed";
    for (const Refusal& refusal : refusals) {
        const std::string reason =
            refusal.error != 0 ? std::strerror(refusal.error) : "its file system keeps no permissions";
        for (const char* run : {"first run", "next run"}) {
            SCOPED_TRACE(std::string(refusal.name) + ", " + run);
            if (std::string_view(run) == "first run") {
                store.reset();
                std::filesystem::remove_all(root());
                storeLibrary(LibraryState{});
            }
            // What such a file system shows: modes that nothing can tighten.
            ::chmod(root().c_str(), 0755);
            ::chmod((root() / "library.json").c_str(), 0644);
            const bool refusedAtOnce = refusal.onStart || std::string_view(run) == "next run";
            testing_support::AtCall what{
                [](pid_t) { return false; }, [] { return true; }, refusal.error, [] { return true; }, {},
                refusal.error == 0};
            const auto ended = testing_support::runStoppedAtCall(
                testing_support::build_paths::kAppStoreSave, arguments(""), said, printed, {PathCall::chmod},
                [&](const FileStep& step) {
                    return stepOf(step).has_value() && (refusedAtOnce || changing(printed));
                },
                1, what);
            const std::string log = readFile(said);
            EXPECT_TRUE(ended.reached) << "no permission was ever set";
            EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << log;
            EXPECT_EQ(occurrences(log, notPrivate(reason)), 1u) << log;
            EXPECT_EQ(occurrences(log, "cannot be made private"), 1u) << log;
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
}

} // namespace
} // namespace vellorquin
