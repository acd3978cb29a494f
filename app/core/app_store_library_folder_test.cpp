#include "app/automation/automation_command.h"
#include "app/library/library_state.h"
#include "app/library/recording_storage.h"
#include "platform/crypto.h"
#include "platform/json.h"
#include "platform/uuid.h"
#include "testing/build_paths.h"
#include "testing/killed_at_call.h"
#include "testing/temp_dir.h"
#include "testing/tone_script.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vellorquin {
namespace {

namespace fs = std::filesystem;
using testing_support::FileStep;
using testing_support::PathCall;
using testing_support::readFile;
using testing_support::writeFile;

// Whether `path` is `folder` or lies below it, by name.
bool within(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Everything below a folder, each name with its kind, mode, owner and bytes: what a look before and after
// compares.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        std::ostringstream shown;
        shown << std::oct << st.st_mode << std::dec << " " << st.st_uid;
        if (entry.is_regular_file()) {
            const std::string bytes = readFile(entry.path());
            // A recording shows by its size and digest: a failure's message stays readable.
            shown << " "
                  << (bytes.size() <= 512
                          ? bytes
                          : std::to_string(bytes.size()) + " bytes, " + platform::crypto::sha256Hex(bytes));
        }
        contents[fs::relative(entry.path(), folder).string()] = shown.str();
    }
    return contents;
}

// The first name below the library folder, with what changes from run to run (ids) taken out.
std::string writerOf(const fs::path& path, const fs::path& root) {
    static const std::regex id("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    const fs::path relative = path.lexically_normal().lexically_relative(root);
    return relative.empty() ? std::string() : std::regex_replace(relative.begin()->string(), id, "*");
}

// A private request file of this user in `inbox`, as a client drops it.
void dropRequest(const fs::path& inbox) {
    fs::create_directories(inbox);
    const platform::Uuid id = platform::Uuid::random();
    const fs::path file = inbox / (id.string() + ".json");
    writeFile(file, platform::writeJson(
                        AutomationCommand{id, platform::Date::now().unixSeconds(), "cancel", {}}.toJson()));
    ::chmod(file.c_str(), 0600);
}

class AppStoreLibraryFolder : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    testing_support::ScopedEnv config_{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    testing_support::ScopedEnv data_{"XDG_DATA_HOME", (dir / "data").c_str()};
    testing_support::ScopedEnv cache_{"XDG_CACHE_HOME", (dir / "cache").c_str()};
};

// The program with every writer it has into the library folder (the library's saves, the set-aside copy of
// an unreadable library, a dictation's recording and the lists of recordings on their way, automation,
// configuration sync's baselines, the backup before a pull, the speaker models' install and removal, the
// whisper models' download and removal; testing/app_store_writers.cpp), traced call by call while another
// thing takes the library folder's place: a link to another folder, or another user's folder (as the
// superuser, who may write anywhere), put there as the start sets an unreadable library aside, while a
// dictation is recorded (its capture then moves into the default recordings folder), as a deleted dictation's
// save lands (its recording then leaves), as a model's install opens the models folder to put what it
// downloaded in place, or while the program runs. No call that may change a file lands in what took the place
// (a writer added later that takes the folder by its path fails here), that thing is left as it was, the
// library's own folder keeps what it held, and every writer's refusal says why, on the road its feature has
// for a refused write.
TEST_F(AppStoreLibraryFolder, NoWriterWritesThroughWhatTheLibraryRefusesInTheFoldersPlace) {
    const fs::path root = dir / "Library";
    const fs::path moved = dir / "Library.moved"; // where the library's own folder goes meanwhile
    const fs::path elsewhere = dir / "elsewhere";
    const fs::path marker = dir / "marker";
    struct Taking {
        const char* what;
        std::function<void()> take; // puts it in the library folder's place, moved aside already
        fs::path place;             // what a writer would write through
        std::string refusal;
        bool needsRoot = false;
    };
    // What stands in the place: a library of its own, its recordings folder, and a request that automation
    // could answer.
    const auto furnish = [](const fs::path& folder) {
        fs::create_directories(folder / "Recordings");
        writeFile(folder / "library.json", "{}");
        ::chmod((folder / "library.json").c_str(), 0600);
        dropRequest(folder / "Automation" / "inbox");
    };
    const Taking takings[] = {
        {"a link to another folder",
         [&] {
             furnish(elsewhere);
             fs::create_directory_symlink(elsewhere, root);
         },
         elsewhere, "The library location must be a real directory."},
        {"another user's folder",
         [&] {
             furnish(root);
             for (const auto& entry : fs::recursive_directory_iterator(root))
                 ::lchown(entry.path().c_str(), 65534, 65534);
             ::lchown(root.c_str(), 65534, 65534);
         },
         root, "The library location must be a real directory owned by this user.", true},
    };
    struct Moment {
        const char* when;
        std::function<bool(const FileStep&)> now; // at this call
        // The lines that follow the first the run prints that is this (or a writer's line, for "<writer>:")
        // say what the swap refused; none: every line.
        std::string mark;
    };
    bool deleting = false;   // this run has begun to delete its dictation
    bool staged = false;     // it has begun to stage the speaker models
    bool installing = false; // it has begun to install a whisper model
    const Moment moments[] = {
        {"as the start sets an unreadable library aside",
         [&](const FileStep& step) { return step.system == "read" && step.path == root / "library.json"; },
         {}},
        {"while a dictation is recorded",
         [&](const FileStep& step) {
             return step.system == "access" && step.path == marker.string() + "-recording";
         },
         "swapping while recording"},
        // The dictation's placeholder is saved and its capture on its way into the recordings folder: the
        // move goes where the folder was opened, and what follows is refused.
        {"as a dictation's capture moves into the recordings folder",
         [&](const FileStep& step) {
             return step.changes && step.system.starts_with("rename") &&
                    within(step.path, root / "Recordings");
         },
         "recording:"},
        {"while the program runs",
         [&](const FileStep& step) { return step.system == "access" && step.path == marker; }, "swapping"},
        // The save without a deleted dictation lands where the folder was opened; its recording, which then
        // leaves, is removed there or not at all, and the deletion says why not.
        {"as the save without a deleted dictation lands",
         [&](const FileStep& step) {
             deleting = deleting || (step.system == "access" && step.path == marker.string() + "-deleting");
             return deleting && step.changes && step.system.starts_with("rename") &&
                    std::ranges::find(step.paths, root / "library.json") != step.paths.end();
         },
         "recording:"},
        // An install puts what it downloaded in place through the models folder as its check opened it: the
        // swap comes as that check opens it (or, for a writer that takes no check, as it names the model's
        // place), and the install lands where the folder was opened, or not at all. The speaker models' set
        // is staged beside their folder first; a whisper model is downloaded elsewhere.
        {"as the speaker models are put in place",
         [&](const FileStep& step) {
             staged = staged || (step.changes && step.system.starts_with("rename") &&
                                 step.path.string().find("/.diarization-") != std::string::npos);
             return staged &&
                    (step.path == root / "Models" || within(step.path, root / "Models" / "Diarization"));
         },
         "speaker models:"},
        {"as a whisper model is installed",
         [&](const FileStep& step) {
             installing =
                 installing || (step.system == "access" && step.path == marker.string() + "-installing");
             return installing &&
                    (step.path == root / "Models" || step.path == root / "Models" / "ggml-tiny.bin");
         },
         "whisper model:"},
    };
    // The writers that the run before the swap makes write into the library folder, by their first name in
    // it.
    const std::set<std::string> writers{"library.json",
                                        "library-unreadable-*.json",
                                        "Recordings",
                                        "recording-storage.json",
                                        "Automation",
                                        "SyncState",
                                        "configuration-before-pull-*.json",
                                        "Models"};

    const std::set<std::string> needsASave{"automation", "sync", "pull"};

    for (const Taking& taking : takings) {
        if (taking.needsRoot && ::geteuid() != 0)
            continue; // only the superuser gives a folder away
        for (const Moment& moment : moments) {
            SCOPED_TRACE(std::string(taking.what) + ", " + moment.when);
            for (const fs::path& folder : {root, moved, elsewhere, dir / "shared", dir / "cache"})
                fs::remove_all(folder);
            deleting = staged = installing = false;
            fs::create_directories(root);
            fs::create_directories(dir / "shared");
            writeFile(root / "library.json", "{broken");
            ::chmod((root / "library.json").c_str(), 0600);

            bool swapped = false;
            std::map<std::string, std::string> taken; // the place as it was once taken
            std::set<std::string> written;            // the writers that wrote into the folder before
            std::vector<std::string> landed;          // what changed what took the place
            const fs::path said = dir / "said", printed = dir / "printed";
            const testing_support::RunAtCall run = testing_support::runStoppedAtCall(
                testing_support::build_paths::kAppStoreWriters,
                {root.string(), (dir / "shared").string(), marker.string()}, said, printed, {PathCall::any},
                [&](const FileStep& step) {
                    if (!swapped && moment.now(step)) {
                        fs::rename(root, moved);
                        taking.take();
                        taken = contentsOf(taking.place);
                        swapped = true;
                        return false;
                    }
                    if (!step.changes)
                        return false;
                    for (const fs::path& path : step.paths) {
                        if (!swapped && within(path, root))
                            written.insert(writerOf(path, root));
                        else if (swapped && (within(path, root) || within(path, elsewhere)))
                            landed.push_back(step.system + " " + path.string());
                    }
                    return false;
                },
                1, {});
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << readFile(said);
            ASSERT_TRUE(swapped);
            EXPECT_EQ(landed, std::vector<std::string>{});
            EXPECT_EQ(contentsOf(taking.place), taken) << "nothing made, changed or removed there";

            // Each writer refused, and said why: the lines of the writers after the swap. The run drives the
            // same writers before and after it looks at the marker.
            std::vector<std::string> before, after, refusals;
            {
                std::istringstream printedLines(readFile(printed));
                bool round = false, past = moment.mark.empty();
                for (std::string line; std::getline(printedLines, line);) {
                    round = round || line == "swapping";
                    const bool marks =
                        line == moment.mark || (moment.mark.ends_with(':') && line.starts_with(moment.mark));
                    if (!line.starts_with("swapping")) {
                        (round ? after : before).push_back(line);
                        if (past)
                            refusals.push_back(line);
                    }
                    past = past || marks;
                }
            }
            EXPECT_EQ(before.size(), after.size()) << readFile(printed);
            // What a writer's state says when it did its work.
            const std::string done[] = {
                " | saved", "answering",  "sync is on",     "applied",
                "ready",    " | removed", "models removed", "kept at " + root.string()};
            bool refusalSaid = false;
            for (const std::string& line : refusals) {
                // A library that could not be set aside is never saved: what only a saved setting starts
                // (automation, sync) does not start, and says nothing of the folder. A refusal the program
                // said already (a failing save is said once until one succeeds) shows in the state alone.
                const std::string writer = line.substr(0, line.find(':'));
                const bool says = line.find(taking.refusal) != std::string::npos;
                if (!says) {
                    EXPECT_TRUE((moment.when == moments[0].when && needsASave.contains(writer)) ||
                                refusalSaid)
                        << line;
                    for (const std::string& did : done)
                        EXPECT_EQ(line.find(did), std::string::npos) << line;
                }
                refusalSaid = refusalSaid || says;
            }
            if (moment.when == moments[3].when) {
                EXPECT_TRUE(std::ranges::includes(written, writers))
                    << "the run did not drive every writer before the swap";
            } else if (moment.when == moments[0].when) {
                EXPECT_NE(readFile(said).find("Your library could not be read or backed up"),
                          std::string::npos)
                    << readFile(said);
                EXPECT_EQ(readFile(moved / "library.json"), "{broken") << "the unreadable library stays";
            }
        }
    }
}

// The writers' trace of a start that settles what an earlier run left on its way into the recordings folder
// ("entering" in recording-storage.json): a copy whose entry never reached the disk, which it removes, what
// copies cut short left beside it, and a capture whose entry is on disk, which its recovery moves in; beside
// a capture whose entry never was, which the recovery keeps with a new one. As the start first names the
// recordings folder, a link to another folder or another user's folder takes the place of the library folder
// or of its recordings folder, each holding files of the same names. No call that may change a file lands in
// what took the place, which is left as it was; the start says why; and nothing of what the run left is lost:
// the copy stays listed and in the library's own folder, and the captures in their run's folder, for a later
// start.
TEST_F(AppStoreLibraryFolder, ARecoveringStartWritesNothingThroughWhatTheLibraryRefusesInAFoldersPlace) {
    const fs::path root = dir / "Library";
    const fs::path recordings = root / "Recordings";
    const fs::path moved = dir / "moved"; // where the folder whose place is taken goes meanwhile
    const fs::path elsewhere = dir / "elsewhere";
    const fs::path runs = dir / "runs";
    const std::string copyName = "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    const std::string capturedName = "7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    const fs::path capture = runs / "run-1" / capturedName;
    // A capture of that run whose entry was never saved: the recovery keeps it with a new one.
    const fs::path interrupted = runs / "run-1" / "8B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    const std::string tag = platform::Uuid::random().string();
    // A recordings folder as the earlier run left it, or as what takes a place holds it: the copy and what
    // copies cut short left beside it and beside the capture's place.
    const auto furnishRecordings = [&](const fs::path& folder) {
        fs::create_directories(folder);
        for (const std::string& name : {copyName, "." + copyName + "-" + tag, "." + capturedName + "-" + tag})
            writeFile(folder / name, "RIFF " + name);
    };
    struct Place {
        const char* what;
        fs::path at;
        std::function<void(const fs::path& folder)> furnish; // what stands there
        std::string refusal;                                 // what is said of a link there
        std::string refusedOwner;                            // of another user's folder there
    };
    const Place places[] = {
        {"the library folder", root,
         [&](const fs::path& folder) {
             furnishRecordings(folder / "Recordings");
             writeFile(folder / "library.json", "{}");
         },
         "The library location must be a real directory.",
         "The library location must be a real directory owned by this user."},
        {"the recordings folder", recordings, furnishRecordings,
         "The folder " + recordings.string() + " must be a real directory owned by this user.",
         "The folder " + recordings.string() + " must be a real directory owned by this user."},
    };
    for (const Place& place : places)
        for (const bool link : {true, false}) {
            if (!link && ::geteuid() != 0)
                continue; // only the superuser gives a folder away
            SCOPED_TRACE(std::string(link ? "a link to another folder" : "another user's folder") + " in " +
                         place.what + "'s place");
            for (const fs::path& folder : {root, moved, elsewhere, runs})
                fs::remove_all(folder);
            LibraryState library;
            Transcript entry;
            entry.title = "Dictation";
            entry.audioPath = (recordings / capturedName).string();
            library.history = {entry};
            fs::create_directories(root);
            writeFile(root / "library.json", library.encoded());
            ::chmod((root / "library.json").c_str(), 0600);
            writeFile(root / "recording-storage.json",
                      R"({"managedFiles":[],"entering":[{"file":")" + (recordings / copyName).string() +
                          R"("},{"file":")" + (recordings / capturedName).string() + R"(","capture":")" +
                          capture.string() + R"("}]})");
            ::chmod((root / "recording-storage.json").c_str(), 0600);
            furnishRecordings(recordings);
            fs::create_directories(capture.parent_path());
            writeFile(capture, "RIFF captured");
            std::vector<float> tone(16'000); // a second of a tone: silence is not kept
            for (std::size_t i = 0; i < tone.size(); ++i)
                tone[i] = static_cast<float>(0.3 * std::sin(0.0864 * static_cast<double>(i)));
            testing_support::writeToneWav(interrupted, tone);
            const std::string recorded = readFile(interrupted);
            const fs::path taken = link ? elsewhere : place.at;

            bool swapped = false;
            std::map<std::string, std::string> before; // what took the place, as it was then
            std::vector<std::string> landed;
            const fs::path said = dir / "said";
            const testing_support::RunAtCall run = testing_support::runStoppedAtCall(
                testing_support::build_paths::kAppStoreStart,
                {root.string(), runs.string(), (dir / "models").string()}, said, std::nullopt,
                {PathCall::any},
                [&](const FileStep& step) {
                    if (!swapped && within(step.path, recordings)) {
                        fs::rename(place.at, moved);
                        place.furnish(taken);
                        if (link) {
                            fs::create_directory_symlink(elsewhere, place.at);
                        } else {
                            for (const auto& inside : fs::recursive_directory_iterator(taken))
                                ::lchown(inside.path().c_str(), 65534, 65534);
                            ::lchown(taken.c_str(), 65534, 65534);
                        }
                        before = contentsOf(taken);
                        swapped = true;
                        return false;
                    }
                    // A folder made at the place's own name is not made through what stands there (a made
                    // folder never follows a link): the check that then opens it refuses it.
                    const bool makesThePlace = step.system.starts_with("mkdir") && step.path == place.at;
                    for (const fs::path& path : step.paths)
                        if (swapped && step.changes && !makesThePlace &&
                            (within(path, place.at) || within(path, elsewhere)))
                            landed.push_back(step.system + " " + path.string());
                    return false;
                },
                1, {});
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << readFile(said);
            ASSERT_TRUE(swapped);
            EXPECT_EQ(landed, std::vector<std::string>{});
            EXPECT_EQ(contentsOf(taken), before) << "nothing made, changed or removed there";
            // Of the copy, of the capture that its recovery could not move in, and of the one it could not
            // keep.
            const std::string refusal = link ? place.refusal : place.refusedOwner;
            for (const std::string& saying :
                 {"What an earlier run left at " + (recordings / copyName).string() +
                      " could not be removed: " + refusal,
                  "The recording could not be moved to " + (recordings / capturedName).string() + ": " +
                      refusal,
                  "An interrupted recording could not be kept in History: " + refusal})
                EXPECT_NE(readFile(said).find("Lumaret: " + saying), std::string::npos) << readFile(said);
            // The library's own folder, wherever it is now.
            const fs::path own = place.at == root ? moved : root;
            const fs::path ownRecordings = place.at == root ? moved / "Recordings" : moved;
            EXPECT_TRUE(fs::exists(ownRecordings / copyName)) << "kept for a later start";
            EXPECT_TRUE(RecordingStorage::State::fromJson(
                            platform::parseJson(readFile(own / "recording-storage.json")), "")
                            .entering.contains((recordings / copyName).string()));
            EXPECT_EQ(readFile(capture), "RIFF captured") << "the capture stays for a later start";
            EXPECT_EQ(readFile(interrupted), recorded);
        }
}

} // namespace
} // namespace vellorquin
