#include "app/library/app_error.h"
#include "app/library/recording_storage.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "testing/file_size_limit.h"
#include "testing/temp_dir.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <vector>

namespace vellorquin {
namespace {

namespace fs = std::filesystem;
using testing_support::fileMode;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr const char* kUnavailableWarning =
    "Your chosen meeting folder is unavailable. This recording is saved in "
    "the default folder. Reconnect the drive or choose another folder.";
constexpr const char* kUnreadableWarning =
    "Folder preferences are unreadable. This recording is preserved in the "
    "default folder; the original preferences file was kept.";
constexpr const char* kChooseWritable = "Choose a writable folder for meeting recordings.";
constexpr const char* kUnsupportedExtension = "Unsupported recording file extension.";

platform::Json savedState(const fs::path& file) {
    return platform::parseJson(readFile(file));
}

std::vector<std::string> managedIn(const fs::path& file) {
    return savedState(file).at("managedFiles").get<std::vector<std::string>>();
}

std::size_t entryCount(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++n;
    return n;
}

// The file name is the new UUID in upper case, a dot and the extension.
void expectRecordingName(const fs::path& location, const std::string& extension) {
    const std::string name = location.filename().string();
    ASSERT_EQ(name.size(), 37 + extension.size()) << name;
    const std::string stem = name.substr(0, 36);
    const auto id = platform::Uuid::parse(stem);
    ASSERT_TRUE(id.has_value()) << name;
    EXPECT_EQ(id->string(), stem);
    EXPECT_EQ(name.substr(36), "." + extension);
}

template <class F> std::string appErrorMessage(F&& call) {
    try {
        call();
    } catch (const AppError& e) {
        return e.what();
    }
    return "(no AppError)";
}

struct Library {
    TempDir dir;
    fs::path root = dir / "Vellorquin";
    fs::path chosen = dir / "Meetings";
    fs::path recordings = root / "Recordings";
    fs::path stateFile = root / "recording-storage.json";

    Library() {
        fs::create_directory(chosen);
        fs::create_directory(root); // the store makes the library folder before anything is stored in it
    }
};

TEST(RecordingStorage, DictationGetsAFreshUuidNameInRecordingsAndSavesNothing) {
    struct Case {
        std::string extension;
        std::string expected;
    };
    const Case cases[] = {{"", "wav"}, {"m4a", "m4a"}, {"WAV", "WAV"}, {"mp3", "mp3"}, {"caf2", "caf2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        Library lib;
        RecordingStorage storage(lib.root);
        EXPECT_TRUE(fs::is_empty(lib.root)); // nothing is created before a recording needs it

        const auto location = storage.destination(false, c.extension);
        EXPECT_EQ(location.parent_path(), lib.recordings);
        expectRecordingName(location, c.expected);
        EXPECT_EQ(fileMode(lib.recordings), 0700u);
        EXPECT_EQ(fileMode(lib.root), 0700u);
        EXPECT_FALSE(fs::exists(location)); // the caller moves the recording there
        EXPECT_FALSE(fs::exists(lib.stateFile));
        EXPECT_EQ(storage.state(), RecordingStorage::State{});
        EXPECT_FALSE(storage.warning().has_value());
        EXPECT_TRUE(storage.isManaged(location));
        EXPECT_NE(storage.destination(false, c.extension), location);
    }
}

TEST(RecordingStorage, ExistingRecordingsFolderKeepsItsModeAndContents) {
    Library lib;
    fs::create_directories(lib.recordings);
    fs::permissions(lib.recordings, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    writeFile(lib.recordings / "old.wav", "RIFF");
    RecordingStorage storage(lib.root);
    EXPECT_EQ(storage.destination(false, "wav").parent_path(), lib.recordings);
    EXPECT_EQ(fileMode(lib.recordings), 0750u);
    EXPECT_EQ(readFile(lib.recordings / "old.wav"), "RIFF");
}

TEST(RecordingStorage, RefusesExtensionsOtherThanAsciiLettersAndDigits) {
    const std::string cases[] = {"tar.gz", "wav ", " wav",  "w\xC3\xA4v",          "m-4a", "wav\n", ".wav",
                                 "../x",   "a/b",  "wav_1", std::string("w\0v", 3)};
    for (const auto& extension : cases) {
        SCOPED_TRACE(extension);
        Library lib;
        RecordingStorage storage(lib.root);
        storage.selectMeetingDirectory(lib.chosen);
        const auto before = readFile(lib.stateFile);
        EXPECT_EQ(appErrorMessage([&] { storage.destination(true, extension); }), kUnsupportedExtension);
        EXPECT_EQ(appErrorMessage([&] { storage.destination(false, extension); }), kUnsupportedExtension);
        EXPECT_TRUE(storage.state().managedFiles.empty());
        EXPECT_EQ(readFile(lib.stateFile), before);
        EXPECT_EQ(entryCount(lib.chosen), 0u);
    }
}

TEST(RecordingStorage, MeetingInAChosenFolderIsSavedAsManagedBeforeItsLocationIsReturned) {
    Library lib;
    RecordingStorage storage(lib.root);
    fs::create_directory(lib.dir / "x");
    storage.selectMeetingDirectory(lib.dir / "x" / ".." / "Meetings" / ".");
    EXPECT_EQ(storage.state().meetingDirectory, platform::paths::standardized(lib.chosen.string()));
    EXPECT_EQ(storage.effectiveMeetingDirectory(), lib.chosen);

    const auto location = storage.destination(true, "m4a");
    EXPECT_EQ(location.parent_path(), lib.chosen);
    expectRecordingName(location, "m4a");
    EXPECT_FALSE(storage.warning().has_value());
    EXPECT_FALSE(fs::exists(location));
    EXPECT_FALSE(fs::exists(lib.recordings)); // the default folder is not needed for this one

    const std::string path = platform::paths::standardized(location.string());
    EXPECT_EQ(managedIn(lib.stateFile), std::vector<std::string>{path});
    EXPECT_EQ(savedState(lib.stateFile).at("meetingDirectory"), lib.chosen.string());
    EXPECT_EQ(fileMode(lib.stateFile), 0600u);
    EXPECT_EQ(storage.state().managedFiles, std::set<std::string>{path});
    EXPECT_TRUE(storage.isManaged(location));

    // A dictation still goes to the default folder and is not listed.
    const auto dictation = storage.destination(false, "");
    EXPECT_EQ(dictation.parent_path(), lib.recordings);
    EXPECT_EQ(managedIn(lib.stateFile).size(), 1u);

    // Another instance reads back what was saved.
    RecordingStorage reopened(lib.root);
    EXPECT_FALSE(reopened.loadError().has_value());
    EXPECT_EQ(reopened.state(), storage.state());
}

TEST(RecordingStorage, StateFileIsCompactJsonWithEscapedSlashes) {
    Library lib;
    RecordingStorage storage(lib.root);
    storage.selectMeetingDirectory(lib.chosen);
    const std::string expected = platform::writeJson(
        platform::Json{{"managedFiles", platform::Json::array()}, {"meetingDirectory", lib.chosen.string()}});
    EXPECT_EQ(readFile(lib.stateFile), expected);
    EXPECT_EQ(expected.find('\n'), std::string::npos);
    EXPECT_NE(expected.find("\\/"), std::string::npos);
}

TEST(RecordingStorage, UnavailableMeetingFolderFallsBackWithAWarningThatTheNextCallClears) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& chosen)> breakFolder;
        bool writable;
    };
    const Case cases[] = {
        {"unmounted", [](const fs::path& chosen) { fs::remove(chosen); }, true},
        {"replaced by a file",
         [](const fs::path& chosen) {
             fs::remove(chosen);
             writeFile(chosen, "not a folder");
         },
         true},
        {"not writable", [](const fs::path&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        bool writable = true;
        std::vector<fs::path> asked;
        RecordingStorage storage(lib.root, [&](const fs::path& folder) {
            asked.push_back(folder);
            return writable;
        });
        storage.selectMeetingDirectory(lib.chosen);
        const auto saved = readFile(lib.stateFile);
        c.breakFolder(lib.chosen);
        writable = c.writable;

        const auto location = storage.destination(true, "wav");
        EXPECT_EQ(location.parent_path(), lib.recordings);
        expectRecordingName(location, "wav");
        EXPECT_EQ(storage.warning(), kUnavailableWarning);
        EXPECT_TRUE(storage.state().managedFiles.empty());
        EXPECT_EQ(readFile(lib.stateFile), saved);
        EXPECT_EQ(fileMode(lib.recordings), 0700u);
        EXPECT_EQ(fs::is_directory(lib.chosen), !c.writable); // a missing chosen folder is never created

        asked.clear();
        storage.destination(false, "");
        EXPECT_FALSE(storage.warning().has_value());
        EXPECT_TRUE(asked.empty()); // the default folder needs no check
    }
}

TEST(RecordingStorage, ChoosingTheDefaultFolderItselfKeepsItsRecordingsUnlisted) {
    Library lib;
    fs::create_directories(lib.recordings);
    RecordingStorage storage(lib.root);
    storage.selectMeetingDirectory(lib.recordings / ".");
    EXPECT_EQ(storage.state().meetingDirectory, platform::paths::standardized(lib.recordings.string()));

    fs::remove(lib.recordings);
    const auto location = storage.destination(true, "m4a");
    EXPECT_EQ(location.parent_path(), lib.recordings);
    EXPECT_FALSE(storage.warning().has_value());
    EXPECT_EQ(fileMode(lib.recordings), 0700u); // created again, as the default folder
    EXPECT_TRUE(storage.state().managedFiles.empty());
    EXPECT_TRUE(managedIn(lib.stateFile).empty());
    EXPECT_TRUE(storage.isManaged(location));
}

TEST(RecordingStorage, ClearingTheMeetingFolderDropsTheKeyAndKeepsManagedFiles) {
    Library lib;
    RecordingStorage storage(lib.root);
    storage.selectMeetingDirectory(lib.chosen);
    const auto earlier = storage.destination(true, "wav");

    storage.selectMeetingDirectory(std::nullopt);
    const auto saved = savedState(lib.stateFile);
    EXPECT_FALSE(saved.contains("meetingDirectory"));
    EXPECT_EQ(managedIn(lib.stateFile), std::vector<std::string>{earlier.string()});
    EXPECT_FALSE(storage.state().meetingDirectory.has_value());
    EXPECT_EQ(storage.effectiveMeetingDirectory(), lib.recordings);
    EXPECT_TRUE(storage.isManaged(earlier));
    EXPECT_EQ(storage.destination(true, "wav").parent_path(), lib.recordings);
}

TEST(RecordingStorage, RefusesFoldersThatAreNotWritableDirectories) {
    struct Case {
        const char* name;
        fs::path (*make)(const TempDir&);
        bool writable;
        std::string expected; // the AppError text, or empty when the platform's error is expected
    };
    const Case cases[] = {
        {"a file",
         [](const TempDir& d) {
             writeFile(d / "file.txt", "x");
             return d / "file.txt";
         },
         true, kChooseWritable},
        {"a folder that is not writable",
         [](const TempDir& d) {
             fs::create_directory(d / "Read-only");
             return d / "Read-only";
         },
         false, kChooseWritable},
        {"a missing folder", [](const TempDir& d) { return d / "Unplugged"; }, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        bool writable = true;
        RecordingStorage storage(lib.root, [&](const fs::path&) { return writable; });
        storage.selectMeetingDirectory(lib.chosen); // an earlier choice that must survive
        const auto saved = readFile(lib.stateFile);
        const auto before = storage.state();
        const fs::path folder = c.make(lib.dir);
        writable = c.writable;
        if (c.expected.empty()) {
            try {
                storage.selectMeetingDirectory(folder);
                ADD_FAILURE() << "no error";
            } catch (const AppError&) {
                ADD_FAILURE() << "a missing folder is the platform's error";
            } catch (const platform::Error& e) {
                EXPECT_NE(std::string(e.what()).find(folder.string()), std::string::npos) << e.what();
            }
        } else {
            EXPECT_EQ(appErrorMessage([&] { storage.selectMeetingDirectory(folder); }), c.expected);
        }
        EXPECT_EQ(storage.state(), before);
        EXPECT_EQ(readFile(lib.stateFile), saved);
    }
}

TEST(RecordingStorage, UnreadablePreferencesAreKeptUntouchedAndRecordingsGoToTheDefaultFolder) {
    struct Case {
        const char* name;
        std::string contents; // empty: a folder stands where the file should be
    };
    const Case cases[] = {
        {"invalid JSON", "{\"managedFiles\": ["},
        {"empty", " "},
        {"without managedFiles", "{\"meetingDirectory\":\"/media/drive/Meetings\"}"},
        {"null managedFiles", "{\"managedFiles\":null,\"meetingDirectory\":\"/media/drive/Meetings\"}"},
        {"managedFiles of the wrong type", "{\"managedFiles\":\"/a.wav\"}"},
        {"a path of the wrong type", "{\"managedFiles\":[1]}"},
        {"not an object", "[]"},
        {"unreadable", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        fs::create_directories(lib.root);
        if (c.contents.empty()) {
            fs::create_directory(lib.stateFile);
        } else {
            writeFile(lib.stateFile, c.contents);
        }

        RecordingStorage storage(lib.root);
        ASSERT_TRUE(storage.loadError().has_value());
        EXPECT_FALSE(storage.loadError()->empty());
        EXPECT_EQ(storage.state(), RecordingStorage::State{});

        for (const bool isMeeting : {true, false}) {
            const auto location = storage.destination(isMeeting, "wav");
            EXPECT_EQ(location.parent_path(), lib.recordings);
            EXPECT_EQ(storage.warning(), kUnreadableWarning);
        }

        const std::string refused =
            "Recording folder preferences could not be read; the original file is preserved. " +
            *storage.loadError();
        EXPECT_EQ(appErrorMessage([&] { storage.selectMeetingDirectory(lib.chosen); }), refused);
        EXPECT_EQ(appErrorMessage([&] { storage.selectMeetingDirectory(std::nullopt); }), refused);
        storage.forget(lib.chosen / "anything.wav");
        EXPECT_FALSE(storage.isManaged(lib.chosen / "anything.wav"));

        if (c.contents.empty()) {
            EXPECT_TRUE(fs::is_directory(lib.stateFile));
            EXPECT_EQ(entryCount(lib.stateFile), 0u);
        } else {
            EXPECT_EQ(readFile(lib.stateFile), c.contents);
        }
        EXPECT_EQ(entryCount(lib.root), 2u); // the preferences and "Recordings": no stray temporary file
    }
}

TEST(RecordingStorage, ReadsStoredStateAndIgnoresUnknownKeys) {
    struct Case {
        const char* name;
        std::string contents;
        RecordingStorage::State expected;
    };
    const platform::Uuid deleted = *platform::Uuid::parse("1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F");
    const Case cases[] = {
        {"both keys",
         R"({"managedFiles":["\/m\/a.wav","/m/b.m4a"],"meetingDirectory":"\/m"})",
         {"/m", {"/m/a.wav", "/m/b.m4a"}, {}, {}, {}}},
        {"null folder", R"({"managedFiles":[],"meetingDirectory":null})", {}},
        {"missing folder and an unknown key",
         R"({"managedFiles":["/m/a.wav"],"version":3})",
         {std::nullopt, {"/m/a.wav"}, {}, {}, {}}},
        {"pretty-printed",
         "{\n  \"managedFiles\" : [\n\n  ],\n  \"meetingDirectory\" : \"/x\"\n}",
         {"/x", {}, {}, {}, {}}},
        {"recordings being removed, as earlier versions list them",
         R"({"managedFiles":[],"removing":[{"file":"/r/a.wav"},{"file":"/r/b.wav","capture":"/t/b.wav"}]})",
         {std::nullopt, {}, {{"/r/a.wav", {}}, {"/r/b.wav", {"/t/b.wav", std::nullopt}}}, {}, {}}},
        {"recordings leaving with the entries they go with, recordings entering, entries deleting",
         R"({"deleting":["2B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F"],)"
         R"("entering":[{"capture":"/t/d.wav","file":"/r/d.wav"},{"file":"/r/e.wav"}],"managedFiles":[],)"
         R"("removing":[{"entries":["1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F"],"file":"/r/c.wav"}]})",
         {std::nullopt,
          {},
          {{"/r/c.wav", {std::nullopt, std::vector<platform::Uuid>{deleted}}}},
          {{"/r/d.wav", {"/t/d.wav", std::nullopt}}, {"/r/e.wav", {}}},
          {*platform::Uuid::parse("2B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        fs::create_directories(lib.root);
        writeFile(lib.stateFile, c.contents);
        RecordingStorage storage(lib.root);
        EXPECT_FALSE(storage.loadError().has_value()) << *storage.loadError();
        EXPECT_EQ(storage.state(), c.expected);
    }
}

// The recordings on their way into storage and out of it are listed so that a later start can settle them
// whatever instant the run ended at: the lists survive the instance, and a removed file is no longer managed.
// When the file cannot be written nothing is saved and the caller learns it. While the stored preferences are
// unreadable, the lists are held beside them, the unreadable file untouched, and join the preferences once
// those can be read again and are written; held lists that cannot be read are never written over.
TEST(RecordingStorage, RecordingsEnteringAndLeavingAreListedUntilSettled) {
    Library lib;
    RecordingStorage storage(lib.root);
    storage.selectMeetingDirectory(lib.chosen);
    const auto chosen = storage.destination(true, "m4a");
    const auto plain = (lib.recordings / "B.wav").string();
    const auto entering = (lib.recordings / "C.wav").string();
    const platform::Uuid entry = platform::Uuid::random();
    const platform::Uuid withoutAudio = platform::Uuid::random();
    ASSERT_TRUE(storage.saveTransit({{entering, {"/tmp/run-1/C.wav", RecordingStorage::Recovered::whole}}},
                                    {{chosen.string(), {std::nullopt, std::vector<platform::Uuid>{entry}}},
                                     {plain, {"/tmp/run-1/B.wav", {}}}},
                                    {withoutAudio}));
    const RecordingStorage::State listed = storage.state();
    EXPECT_EQ(listed.removing.size(), 2u);
    EXPECT_EQ(listed.entering.size(), 1u);
    EXPECT_EQ(listed.deleting, std::set<platform::Uuid>{withoutAudio});
    EXPECT_EQ(RecordingStorage(lib.root).state(), listed) << "saved before it returns";

    ASSERT_TRUE(storage.saveTransit({}, {}, {}, {chosen.string()}));
    EXPECT_TRUE(storage.state().removing.empty());
    EXPECT_TRUE(storage.state().entering.empty());
    EXPECT_TRUE(storage.state().deleting.empty());
    EXPECT_FALSE(storage.isManaged(chosen)) << "a removed file is no longer managed";
    EXPECT_EQ(RecordingStorage(lib.root).state(), storage.state());
    EXPECT_FALSE(savedState(lib.stateFile).contains("removing"));
    EXPECT_FALSE(savedState(lib.stateFile).contains("entering"));
    EXPECT_FALSE(savedState(lib.stateFile).contains("deleting"));

    // The file cannot be written: a folder in its place.
    const RecordingStorage::State before = storage.state();
    fs::remove(lib.stateFile);
    fs::create_directories(lib.stateFile / "in the way");
    EXPECT_FALSE(storage.saveTransit({}, {{plain, {}}}));
    EXPECT_EQ(storage.state(), before);
    fs::remove_all(lib.stateFile);

    writeFile(lib.stateFile, "{");
    const fs::path held = lib.root / "recording-storage-transit.json";
    {
        RecordingStorage unreadable(lib.root);
        ASSERT_TRUE(unreadable.loadError().has_value());
        EXPECT_TRUE(unreadable.state().removing.empty());
        EXPECT_TRUE(unreadable.saveTransit({{entering, {"/tmp/run-1/C.wav", std::nullopt}}}, {{plain, {}}}));
        EXPECT_EQ(readFile(lib.stateFile), "{");
        EXPECT_EQ(unreadable.transitPath(), held);
        EXPECT_EQ(fileMode(held), 0600u);
    }
    {
        RecordingStorage stillUnreadable(lib.root);
        EXPECT_EQ(stillUnreadable.state().removing.size(), 1u) << "held for the next start";
        EXPECT_EQ(stillUnreadable.state().entering.size(), 1u);
        ASSERT_TRUE(stillUnreadable.saveTransit({}, {{plain, {}}}));
        EXPECT_EQ(RecordingStorage(lib.root).state().entering.size(), 0u);
        ASSERT_TRUE(stillUnreadable.saveTransit({}, {}));
        EXPECT_FALSE(fs::exists(held)) << "nothing left to hold";
        ASSERT_TRUE(stillUnreadable.saveTransit({}, {{plain, {}}}));
    }
    fs::remove(lib.stateFile); // repaired
    {
        RecordingStorage readable(lib.root);
        EXPECT_FALSE(readable.loadError().has_value());
        EXPECT_EQ(readable.state().removing.size(), 1u) << "what was held joins the preferences";
        ASSERT_TRUE(readable.saveTransit({}, {{plain, {}}, {(lib.recordings / "D.wav").string(), {}}}));
        EXPECT_FALSE(fs::exists(held));
        EXPECT_EQ(RecordingStorage(lib.root).state().removing.size(), 2u);
    }

    writeFile(held, "[");
    RecordingStorage unknown(lib.root);
    ASSERT_TRUE(unknown.loadError().has_value());
    EXPECT_NE(unknown.loadError()->find("recording-storage-transit.json"), std::string::npos)
        << *unknown.loadError();
    EXPECT_FALSE(unknown.saveTransit({}, {}));
    EXPECT_EQ(readFile(held), "[");
    const std::string stored = readFile(lib.stateFile);
    EXPECT_FALSE(unknown.saveTransit({}, {{plain, {}}}));
    EXPECT_EQ(readFile(lib.stateFile), stored);
}

// What follows a write of the lists runs once they are on disk, right after the write that puts them there,
// on every road: nothing to write, the preferences written, the lists held beside unreadable preferences, or
// their held file removed once nothing is left to hold. Never when they are not: a write cut short (the
// file-size limit), a folder in the way of the rename or of the removal, a library folder that cannot be
// made, held lists that cannot be read. The caller keeps the lists then, to save them later.
TEST(RecordingStorage, WhatFollowsAWriteOfTheListsRunsOnlyOnceTheyAreOnDisk) {
    using Lists = std::map<std::string, RecordingStorage::Entering>;
    struct Case {
        const char* name;
        const char* preferences;                    // the preferences file before the start; none: none
        const char* held;                           // the held lists' file before the start; none: none
        std::function<void(const Library&)> refuse; // done after the start; none: nothing
        rlim_t sizeLimit;                           // the largest file the save may write; 0: no limit
        bool savesAnother;                          // the save lists another recording, else none
        bool sameAgain;                             // the save lists what is listed already
        bool written;
    };
    const auto folderInPlaceOf = [](const fs::path& file) {
        fs::remove(file);
        fs::create_directories(file / "in the way");
    };
    const auto preferencesFolder = [&](const Library& lib) { folderInPlaceOf(lib.stateFile); };
    const auto heldFolder = [&](const Library& lib) {
        folderInPlaceOf(lib.root / "recording-storage-transit.json");
    };
    const auto libraryAFile = [](const Library& lib) {
        fs::rename(lib.root, lib.dir / "moved away");
        writeFile(lib.root, "a file where the library folder was");
    };
    const Case cases[] = {
        {"nothing changed", nullptr, nullptr, {}, 0, false, true, true},
        {"the preferences written", nullptr, nullptr, {}, 0, false, false, true},
        {"the preferences' write cut short", nullptr, nullptr, {}, 16, false, false, false},
        {"a folder in the preferences' place", nullptr, nullptr, preferencesFolder, 0, false, false, false},
        {"the library folder a file", nullptr, nullptr, libraryAFile, 0, false, false, false},
        {"the held lists unreadable", "{", "[", {}, 0, true, false, false},
        {"the held lists removed", "{", nullptr, {}, 0, false, false, true},
        {"the held lists' removal refused", "{", nullptr, heldFolder, 0, false, false, false},
        {"the lists held", "{", nullptr, {}, 0, true, false, true},
        {"the held lists' write cut short", "{", nullptr, {}, 16, true, false, false},
        {"a folder in the held lists' place", "{", nullptr, heldFolder, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        fs::create_directories(lib.root);
        if (c.preferences)
            writeFile(lib.stateFile, c.preferences);
        if (c.held)
            writeFile(lib.root / "recording-storage-transit.json", c.held);
        const Lists listed{{(lib.recordings / "kept.wav").string(), {"/tmp/run-1/kept.wav", std::nullopt}}};
        const Lists another{
            {(lib.recordings / "other.wav").string(), {"/tmp/run-1/other.wav", std::nullopt}}};
        RecordingStorage storage(lib.root);
        if (!c.held) {
            ASSERT_TRUE(storage.saveTransit(listed, {}));
        }
        const RecordingStorage::State before = storage.state();
        if (c.refuse)
            c.refuse(lib);
        const Lists saved = c.sameAgain ? listed : c.savesAnother ? another : Lists{};
        std::vector<Lists> onDiskWhenTold;
        bool written = false;
        {
            std::optional<testing_support::FileSizeLimit> limit;
            if (c.sizeLimit > 0)
                limit.emplace(c.sizeLimit);
            written = storage.saveTransit(saved, {}, {}, {}, [&] {
                onDiskWhenTold.push_back(RecordingStorage(lib.root).state().entering);
            });
        }
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(onDiskWhenTold, c.written ? std::vector<Lists>{saved} : std::vector<Lists>{})
            << "told once, with the lists on disk, or never";
        if (!c.written) {
            EXPECT_EQ(storage.state(), before) << "kept by the caller, to be saved later";
        }
    }
}

TEST(RecordingStorage, ACapturesOwnIdNamesItsPlace) {
    Library lib;
    RecordingStorage storage(lib.root);
    const platform::Uuid id = platform::Uuid::random();
    EXPECT_EQ(storage.destination(false, "wav", id), lib.recordings / (id.string() + ".wav"));
    storage.selectMeetingDirectory(lib.chosen);
    const auto meeting = storage.destination(true, "m4a", id);
    EXPECT_EQ(meeting, lib.chosen / (id.string() + ".m4a"));
    EXPECT_TRUE(storage.isManaged(meeting));
}

TEST(RecordingStorage, ForgetRemovesOnlyListedFilesAndOtherwiseWritesNothing) {
    Library lib;
    RecordingStorage storage(lib.root);
    storage.forget(lib.chosen / "a.wav");
    EXPECT_TRUE(fs::is_empty(lib.root)); // nothing listed: nothing written, nothing created

    storage.selectMeetingDirectory(lib.chosen);
    const auto first = storage.destination(true, "wav");
    const auto second = storage.destination(true, "wav");

    // A hand-written file shows whether anything was written: the storage writes compact JSON.
    const std::string handWritten = "{\n  \"managedFiles\" : [\"" + first.string() + "\", \"" +
                                    second.string() + "\"],\n  \"meetingDirectory\" : \"" +
                                    lib.chosen.string() + "\"\n}";
    writeFile(lib.stateFile, handWritten);
    storage.forget(lib.chosen / "unknown.wav");
    storage.forget(lib.recordings / first.filename()); // same name, other folder
    EXPECT_EQ(readFile(lib.stateFile), handWritten);
    EXPECT_EQ(storage.state().managedFiles.size(), 2u);

    storage.forget(lib.dir / "x" / ".." / "Meetings" / first.filename()); // another spelling of the same path
    EXPECT_EQ(managedIn(lib.stateFile), std::vector<std::string>{second.string()});
    EXPECT_EQ(storage.state().managedFiles, std::set<std::string>{second.string()});
    EXPECT_FALSE(storage.isManaged(first));
    EXPECT_TRUE(storage.isManaged(second));
}

TEST(RecordingStorage, FailedSavesChangeNothingAndHandOutNoLocation) {
    Library lib;
    RecordingStorage storage(lib.root);
    storage.selectMeetingDirectory(lib.chosen);
    const auto kept = storage.destination(true, "wav");
    const auto before = storage.state();

    // A folder where the preferences file belongs cannot be replaced by the atomic write.
    fs::remove(lib.stateFile);
    fs::create_directory(lib.stateFile);

    EXPECT_THROW(storage.destination(true, "wav"), platform::Error);
    EXPECT_EQ(storage.state(), before);
    EXPECT_EQ(entryCount(lib.chosen), 0u);

    storage.forget(kept); // dropped silently
    EXPECT_EQ(storage.state(), before);
    EXPECT_TRUE(storage.isManaged(kept));

    EXPECT_THROW(storage.selectMeetingDirectory(std::nullopt), platform::Error);
    EXPECT_EQ(storage.state(), before);
    EXPECT_EQ(entryCount(lib.root), 1u); // no temporary file left behind

    // Dictations do not save the state, so they still get their location.
    EXPECT_EQ(storage.destination(false, "wav").parent_path(), lib.recordings);
}

// The default folder is taken as every folder within the library folder: what is not a real directory of
// this user in its place is refused, and left as it is.
TEST(RecordingStorage, AFileInTheDefaultFoldersPlaceIsRefused) {
    Library lib;
    writeFile(lib.recordings, "a file named Recordings");
    RecordingStorage storage(lib.root);
    EXPECT_EQ(appErrorMessage([&] { storage.destination(false, "wav"); }),
              "The folder " + lib.recordings.string() + " must be a real directory owned by this user.");
    EXPECT_EQ(readFile(lib.recordings), "a file named Recordings");
}

// A recording copied into the default folder or removed from it goes through the library folder's check:
// with a link in the place of the library folder or of its recordings folder, nothing happens in the link's
// target, and the copy or the removal fails; in the real folders both do their work.
TEST(RecordingStorage, CopiesAndRemovalsInTheDefaultFolderNeverGoThroughALink) {
    struct Case {
        const char* link; // what is a link to a copy of itself; none: nothing
        bool refused;
    };
    const Case cases[] = {{"", false}, {"library folder", true}, {"recordings folder", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.link ? c.link : "real folders");
        Library lib;
        const fs::path imported = lib.dir / "import.wav";
        writeFile(imported, "RIFF imported");
        fs::create_directories(lib.recordings);
        RecordingStorage storage(lib.root);
        const fs::path copy = storage.destination(false, "wav");
        const fs::path kept = lib.recordings / "kept.wav";
        writeFile(kept, "RIFF kept");
        // The link points at a folder that holds the same names, as an older copy of the library would.
        const fs::path elsewhere = lib.dir / "Elsewhere";
        const fs::path linked = c.link == std::string("library folder") ? lib.root : lib.recordings;
        if (*c.link) {
            fs::rename(linked, elsewhere);
            fs::create_directory_symlink(elsewhere, linked);
        }
        const fs::path target = *c.link ? elsewhere : lib.recordings;
        const fs::path recordingsThere =
            c.link == std::string("library folder") ? elsewhere / "Recordings" : target;

        if (c.refused)
            EXPECT_ANY_THROW(storage.copyRecording(imported, copy));
        else
            storage.copyRecording(imported, copy);
        EXPECT_EQ(fs::exists(recordingsThere / copy.filename()), !c.refused);
        EXPECT_EQ(storage.removeRecording(kept).has_value(), c.refused);
        EXPECT_EQ(fs::exists(recordingsThere / "kept.wav"), c.refused);
        EXPECT_EQ(readFile(imported), "RIFF imported") << "a copy leaves its original";
    }
}

TEST(RecordingStorage, FolderPathThatIsNotUtf8IsRefusedWithoutChangingTheChoice) {
    Library lib;
    const fs::path odd = lib.dir / std::string("M\xFFtings");
    fs::create_directory(odd);
    RecordingStorage storage(lib.root);
    storage.selectMeetingDirectory(lib.chosen);
    const auto saved = readFile(lib.stateFile);
    EXPECT_THROW(storage.selectMeetingDirectory(odd), platform::Error);
    EXPECT_EQ(storage.state().meetingDirectory, lib.chosen.string());
    EXPECT_EQ(readFile(lib.stateFile), saved);
}

TEST(RecordingStorage, ManagedFilesAreThoseInTheDefaultFolderOrListed) {
    Library lib;
    RecordingStorage storage(lib.root);
    storage.selectMeetingDirectory(lib.chosen);
    const auto listed = storage.destination(true, "wav");
    struct Case {
        fs::path file;
        bool managed;
    };
    const Case cases[] = {
        {lib.recordings / "any.wav", true},
        {lib.root / "x" / ".." / "Recordings" / "./any.m4a", true},
        {lib.recordings / "sub" / "any.wav", false},
        {lib.recordings, false},
        {lib.root / "library.json", false},
        {listed, true},
        {lib.chosen / "." / listed.filename(), true},
        {lib.chosen / "user's own.wav", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        EXPECT_EQ(storage.isManaged(c.file), c.managed);
    }
}

} // namespace
} // namespace vellorquin
