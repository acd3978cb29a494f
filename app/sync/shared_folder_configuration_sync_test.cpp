#include "app/library/app_error.h"
#include "app/sync/shared_folder_configuration_sync.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellorquin {
namespace {

using testing_support::readFile;
using testing_support::writeFile;
using Snapshot = ConfigurationSyncService::Snapshot;
using PushResult = ConfigurationSyncService::PushResult;
using InitialChoice = ConfigurationSyncService::InitialChoice;

std::vector<std::string> namesIn(const std::filesystem::path& folder, std::string_view prefix = "") {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

LibraryState withPhrase(const std::string& phrase) {
    LibraryState library;
    library.vocabulary = {VocabularyEntry{platform::Uuid::random(), phrase, ""}};
    return library;
}

class SharedFolderSync : public ::testing::Test {
protected:
    SharedFolderSync() {
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(dir / "Library");
    }

    std::filesystem::path file() const { return folder / "Vellorquin-configuration.json"; }
    Snapshot current() { return sync.decode(readFile(file())); }
    // Snapshot bytes as another computer writes them.
    std::string snapshotBytes(const LibraryState& library, std::int64_t format = 2,
                              std::optional<platform::Uuid> revision = platform::Uuid::random(),
                              std::optional<platform::Uuid> parent = std::nullopt) {
        Snapshot snapshot;
        snapshot.formatVersion = format;
        snapshot.revisionID = revision;
        snapshot.parentRevisionID = parent;
        snapshot.configuration = library;
        snapshot.configurationHash = sync.configurationHash(library);
        return SharedFolderConfigurationSync::encoded(snapshot.toJson());
    }

    testing_support::TempDir dir;
    std::filesystem::path folder = dir / "Shared";
    platform::ManualMainQueue queue;
    SharedFolderConfigurationSync sync{queue, FolderInLibrary{dir / "Library", "SyncState"}};
};

TEST_F(SharedFolderSync, PortableConfigurationDropsEveryMachineLocalField) {
    LibraryState library;
    library.settings.inputDeviceUID = "mic";
    library.settings.learnCorrections = true;
    library.settings.autoSyncConfiguration = true;
    library.settings.enableSpeakerSeparation = true;
    library.settings.automationEnabled = true;
    library.settings.configSyncFolder = "/shared";
    library.settings.localExecutable = "/bin/whisper";
    library.settings.localModel = "/models/base.bin";
    library.settings.retainAudio = true;
    library.settings.retentionDays = 7;
    library.settings.launchAtLogin = true;
    library.settings.mouseRecordingButton = 3;
    library.settings.mouseRecordingBehavior = MouseRecordingBehavior::hold;
    library.settings.captureRecentClipboard = true;
    library.settings.captureFocusedText = true;
    library.settings.captureSelectedText = true;
    library.settings.meetingSource = MeetingAudioSource::microphone;
    library.settings.language = "fr";
    library.modes[0].localModelOverride = "/models/large.bin";
    library.modes[0].name = "Mine";
    library.history = {Transcript{}};

    const LibraryState portable = ConfigurationSyncService::portable(library);
    LibraryState expected;
    expected.settings.modeSwitcherShortcut.reset();
    expected.settings.language = "fr";
    expected.modes[0].name = "Mine";
    EXPECT_EQ(portable, expected);
    EXPECT_EQ(ConfigurationSyncService::portable(portable), portable);
    EXPECT_EQ(sync.configurationHash(library), sync.configurationHash(portable));

    // Merging puts exactly those fields back from this computer.
    const LibraryState merged = ConfigurationSyncService::mergingShared(portable, library);
    EXPECT_EQ(merged, library);
}

TEST_F(SharedFolderSync, MergingKeepsLocalModelFilesByModeAndDropsLocalOnlyModes) {
    LibraryState local;
    local.modes[1].localModelOverride = "/models/small.bin";
    local.settings.configSyncFolder = "/here";
    local.settings.autoSyncConfiguration = true;
    LibraryState shared;
    shared.modes = {local.modes[1], DictationMode{}};
    shared.modes[0].localModelOverride = "/their/model.bin";
    shared.modes[1].id = platform::Uuid::random();
    shared.modes[1].localModelOverride = "/their/other.bin";
    const LibraryState merged = ConfigurationSyncService::mergingShared(shared, local);
    ASSERT_EQ(merged.modes.size(), 2u);
    EXPECT_EQ(merged.modes[0].localModelOverride, "/models/small.bin");
    EXPECT_EQ(merged.modes[1].localModelOverride, "");
    EXPECT_EQ(merged.settings.configSyncFolder, "/here");
    EXPECT_TRUE(merged.settings.autoSyncConfiguration);
}

TEST_F(SharedFolderSync, ReadsFormatsOneAndTwoAndRefusesOthersBeforeLookingFurther) {
    LibraryState noModes;
    noModes.modes.clear();
    const std::string valid = snapshotBytes(LibraryState{});
    platform::Json tampered = platform::parseJson(valid);
    tampered["configuration"]["vocabulary"] =
        platform::Json::array({VocabularyEntry{platform::Uuid::random(), "x", ""}.toJson()});
    platform::Json withoutHash = tampered;
    withoutHash.erase("configurationHash");
    platform::Json formatOne = platform::Json::object();
    formatOne["formatVersion"] = 1;
    formatOne["savedAt"] = 10.5;
    formatOne["configuration"] = LibraryState{}.toJson();
    platform::Json local = platform::parseJson(snapshotBytes(LibraryState{}));
    local["configuration"]["settings"]["localModel"] = "/their/model.bin";
    local["configuration"]["settings"]["inputDeviceUID"] = "their-mic";
    local["configuration"]["history"] = platform::Json::array({Transcript{}.toJson()});

    const std::string newer = "This configuration uses a newer format. Update Lumaret before pulling it.";
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> message; // none: accepted
    } cases[] = {
        {"format 2", valid, std::nullopt},
        {"format 1 without the optional fields", formatOne.dump(), std::nullopt},
        {"machine-local values left by another writer", local.dump(), std::nullopt},
        {"format 3", snapshotBytes(noModes, 3), newer},
        {"format 0", snapshotBytes(noModes, 0), newer},
        {"no modes and a wrong hash",
         [&] {
             platform::Json j = platform::parseJson(snapshotBytes(noModes));
             j["configurationHash"] = std::string(64, '0');
             return j.dump();
         }(),
         "The shared configuration has no modes."},
        {"an edited entry", tampered.dump(),
         "The shared configuration hash does not match. Restore a preserved revision or publish it again."},
        {"an edited entry without a hash", withoutHash.dump(), std::nullopt},
    };
    for (const auto& c : cases) {
        try {
            sync.decode(c.bytes);
            EXPECT_FALSE(c.message) << c.what;
        } catch (const AppError& error) {
            EXPECT_EQ(error.what(), c.message.value_or("accepted")) << c.what;
        }
    }
    EXPECT_THROW(sync.decode("{"), platform::JsonDecodeError);
}

TEST_F(SharedFolderSync, TheSharedFileMustBeARegularFileOfAtMostFiveMillionBytes) {
    const std::string regular = "Configuration files must be regular files no larger than 5 MB.";
    const std::string snapshot = snapshotBytes(LibraryState{});
    writeFile(dir / "elsewhere.json", snapshot);

    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::optional<std::string> message;
    } cases[] = {
        {"5,000,000 bytes",
         [&] { writeFile(file(), snapshot + std::string(5'000'000 - snapshot.size(), ' ')); }, std::nullopt},
        {"5,000,001 bytes",
         [&] { writeFile(file(), snapshot + std::string(5'000'001 - snapshot.size(), ' ')); }, regular},
        {"a link to a valid snapshot",
         [&] { std::filesystem::create_symlink(dir / "elsewhere.json", file()); }, regular},
        {"a folder", [&] { std::filesystem::create_directory(file()); }, regular},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, regular},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(file());
        c.arrange();
        try {
            EXPECT_TRUE(sync.inspect(folder)) << c.what;
            EXPECT_FALSE(c.message) << c.what;
        } catch (const AppError& error) {
            EXPECT_EQ(error.what(), c.message.value_or("accepted")) << c.what;
        }
    }
}

TEST_F(SharedFolderSync, PublishingKeepsEveryRevisionAndThePreviousBytes) {
    EXPECT_FALSE(sync.inspect(folder));
    ASSERT_EQ(sync.push(withPhrase("one"), folder).kind, PushResult::Kind::saved);
    const Snapshot first = current();
    EXPECT_FALSE(first.parentRevisionID);
    const std::string firstBytes = readFile(file());
    EXPECT_EQ(namesIn(folder),
              (std::vector<std::string>{"Vellorquin-configuration.json",
                                        "Vellorquin-revision-" + first.revisionID->string() + ".json"}));

    ASSERT_EQ(sync.push(withPhrase("two"), folder).kind, PushResult::Kind::saved);
    const Snapshot second = current();
    EXPECT_EQ(second.parentRevisionID, first.revisionID);
    EXPECT_NE(second.revisionID, first.revisionID);
    EXPECT_EQ(readFile(folder / ("Vellorquin-revision-" + second.revisionID->string() + ".json")),
              readFile(file()));
    const auto previous = namesIn(folder, "Vellorquin-previous-");
    ASSERT_EQ(previous.size(), 1u);
    EXPECT_EQ(readFile(folder / previous[0]), firstBytes);
    EXPECT_EQ(second.configuration.vocabulary[0].phrase, "two");
    EXPECT_EQ(readFile(file()).find("\n  \"configuration\""), 1u) << "pretty, keys sorted";
}

TEST_F(SharedFolderSync, AReviewedFileWithoutARevisionIsReplacedWithoutAParent) {
    const std::string old = snapshotBytes(withPhrase("old"), 1, std::nullopt);
    writeFile(file(), old);
    sync.inspect(folder);
    ASSERT_EQ(sync.push(withPhrase("new"), folder).kind, PushResult::Kind::saved);
    EXPECT_FALSE(current().parentRevisionID);
    const auto previous = namesIn(folder, "Vellorquin-previous-");
    ASSERT_EQ(previous.size(), 1u);
    EXPECT_EQ(readFile(folder / previous[0]), old);
}

TEST_F(SharedFolderSync, AFileThatWasNotReviewedIsNeverReplaced) {
    struct Case {
        const char* what;
        std::function<void(SharedFolderConfigurationSync&)> arrange;
    } cases[] = {
        {"never inspected in this process", [](SharedFolderConfigurationSync&) {}},
        {"replaced by another writer after the inspection",
         [&](SharedFolderConfigurationSync& s) {
             s.inspect(folder);
             writeFile(file(), snapshotBytes(withPhrase("theirs")));
         }},
        {"a damaged file",
         [&](SharedFolderConfigurationSync& s) {
             platform::Json j = platform::parseJson(readFile(file()));
             j["configuration"]["vocabulary"] = platform::Json::array();
             writeFile(file(), j.dump());
             EXPECT_THROW(s.inspect(folder), AppError);
         }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        writeFile(file(), snapshotBytes(withPhrase("shared")));
        SharedFolderConfigurationSync fresh(queue, FolderInLibrary{dir.path(), "State"});
        c.arrange(fresh);
        const std::string before = readFile(file());
        const PushResult result = fresh.push(withPhrase("mine"), folder);
        ASSERT_EQ(result.kind, PushResult::Kind::conflict) << c.what;
        EXPECT_EQ(readFile(file()), before) << c.what;
        EXPECT_TRUE(result.conflictFile->filename().string().starts_with("Vellorquin-local-conflict-"))
            << c.what;
        const Snapshot copy = fresh.decode(readFile(*result.conflictFile));
        EXPECT_EQ(copy.configuration.vocabulary[0].phrase, "mine") << c.what;
        EXPECT_FALSE(copy.parentRevisionID) << c.what;
        EXPECT_EQ(namesIn(folder).size(), 2u) << c.what << ": the file and the conflict copy, nothing else";
    }
}

TEST_F(SharedFolderSync, PullingAnEmptyFolderSaysSoAndRecordsItAsMissing) {
    try {
        sync.pull(folder);
        ADD_FAILURE();
    } catch (const AppError& error) {
        EXPECT_STREQ(error.what(),
                     "This folder has no published Lumaret configuration. Publish this computer's "
                     "settings first.");
    }
    EXPECT_EQ(sync.push(withPhrase("first"), folder).kind, PushResult::Kind::saved)
        << "the pull reviewed the folder";
    const LibraryState pulled = sync.pull(folder);
    EXPECT_EQ(pulled.vocabulary[0].phrase, "first");
}

TEST_F(SharedFolderSync, BaselinesArePrivateOnePerFolderAndRefuseALinkedStateFolder) {
    const std::filesystem::path state = dir / "Library" / "SyncState";
    EXPECT_EQ(sync.baselineFile(folder), sync.baselineFile(folder.string() + "/"));
    EXPECT_EQ(sync.baselineFile(folder), sync.baselineFile(folder / "." / ""));

    sync.startAutomatic(
        folder, InitialChoice::thisMac, [] { return withPhrase("mine"); }, [](const LibraryState&) {},
        [](const std::string&) {});
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(sync.baselineFile(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = readFile(sync.baselineFile(folder));
    EXPECT_LT(text.find("localHash"), text.find("remoteHash"));
    EXPECT_LT(text.find("remoteHash"), text.find("revisionID"));
    sync.stopAutomatic();

    std::filesystem::create_directories(dir / "Real");
    SharedFolderConfigurationSync linked(queue, FolderInLibrary{dir.path(), "Linked"});
    std::filesystem::create_directory_symlink(dir / "Real", dir / "Linked");
    try {
        linked.startAutomatic(
            folder, InitialChoice::shared, [] { return LibraryState{}; }, [](const LibraryState&) {},
            [](const std::string&) {});
        ADD_FAILURE();
    } catch (const AppError& error) {
        EXPECT_STREQ(error.what(), "The local sync state must be a real directory.");
    }
    writeFile(dir / "Plain", "");
    SharedFolderConfigurationSync blocked(queue, FolderInLibrary{dir.path(), "Plain"});
    try {
        blocked.startAutomatic(
            folder, InitialChoice::shared, [] { return LibraryState{}; }, [](const LibraryState&) {},
            [](const std::string&) {});
        ADD_FAILURE();
    } catch (const AppError& error) {
        EXPECT_STREQ(error.what(), "The local sync state must be a real directory.");
    }
    EXPECT_FALSE(blocked.automaticRunning());
}

TEST_F(SharedFolderSync, AncestryIsFollowedThroughRevisionCopiesUpTo64Links) {
    // A chain of 66 revisions, each with its revision copy.
    std::vector<platform::Uuid> chain;
    std::optional<platform::Uuid> parent;
    std::string last;
    for (int index = 0; index < 66; ++index) {
        chain.push_back(platform::Uuid::random());
        last = snapshotBytes(withPhrase("v" + std::to_string(index)), 2, chain.back(), parent);
        writeFile(folder / ("Vellorquin-revision-" + chain.back().string() + ".json"), last);
        parent = chain.back();
    }
    writeFile(file(), last);
    std::vector<std::string> statuses;
    std::vector<LibraryState> applied;
    LibraryState local = withPhrase("mine");
    // The baseline names the revision 64 (found) or 65 (not found) links behind the shared file.
    for (const auto& [links, found] : {std::pair{64, true}, std::pair{65, false}}) {
        const platform::Uuid agreed = chain[65 - links];
        ConfigurationSyncService::Baseline baseline{sync.configurationHash(local), std::string(64, 'a'),
                                                    agreed};
        std::filesystem::create_directories(dir / "Library" / "SyncState");
        writeFile(sync.baselineFile(folder), SharedFolderConfigurationSync::encoded(baseline.toJson()));
        applied.clear();
        statuses.clear();
        sync.startAutomatic(
            folder, InitialChoice::resume, [&] { return local; },
            [&](const LibraryState& l) { applied.push_back(l); },
            [&](const std::string& text) { statuses.push_back(text); });
        EXPECT_EQ(applied.size(), found ? 1u : 0u) << links;
        EXPECT_EQ(sync.automaticRunning(), found) << links;
        sync.stopAutomatic();
    }
    for (const auto& name : namesIn(folder, "Vellorquin-local-conflict-"))
        std::filesystem::remove(folder / name);
}

// Automatic sync on the virtual clock.
class AutomaticSync : public SharedFolderSync {
protected:
    void start(InitialChoice choice) {
        sync.startAutomatic(
            folder, choice, [this] { return saved; },
            [this](const LibraryState& library) {
                if (refusal)
                    throw AppError(*refusal);
                saved = library;
                applied.push_back(library);
            },
            [this](const std::string& text) { statuses.push_back(text); });
    }
    void tick() { queue.advance(std::chrono::seconds(2)); }
    // Another computer publishes a change on top of the current file.
    void publishElsewhere(const LibraryState& library) {
        SharedFolderConfigurationSync other(queue, FolderInLibrary{dir.path(), "OtherState"});
        other.inspect(folder);
        ASSERT_EQ(other.push(library, folder).kind, PushResult::Kind::saved);
    }

    LibraryState saved = withPhrase("mine");
    std::optional<std::string> refusal;
    std::vector<LibraryState> applied;
    std::vector<std::string> statuses;
};

TEST_F(AutomaticSync, StartingNeedsAnInitialSource) {
    struct Case {
        InitialChoice choice;
        std::string message;
    } cases[] = {
        {InitialChoice::resume,
         "Choose whether this computer or the shared configuration should initialize automatic sync."},
        {InitialChoice::shared, "Publish a configuration to this folder before choosing the shared source."},
    };
    for (const auto& c : cases) {
        try {
            start(c.choice);
            ADD_FAILURE();
        } catch (const AppError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_FALSE(sync.automaticRunning());
    }
    EXPECT_TRUE(statuses.empty());
}

TEST_F(AutomaticSync, ThisComputerPublishesThenLocalEditsArePublishedAndRemoteOnesApplied) {
    start(InitialChoice::thisMac);
    EXPECT_EQ(statuses, std::vector<std::string>{"Automatic configuration sync is on"});
    EXPECT_EQ(namesIn(folder, "Vellorquin-revision-").size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(sync.baselineFile(folder)));
    const platform::Uuid agreed = *current().revisionID;

    tick(); // nothing changed: nothing written or reported
    EXPECT_EQ(namesIn(folder).size(), 2u);
    EXPECT_EQ(statuses.size(), 1u);

    saved = withPhrase("edited here");
    tick();
    EXPECT_EQ(statuses.back(), "Configuration published automatically");
    EXPECT_EQ(current().parentRevisionID, agreed);
    EXPECT_EQ(current().configuration.vocabulary[0].phrase, "edited here");

    LibraryState theirs = withPhrase("edited there");
    theirs.settings.inputDeviceUID = "their-mic";
    saved.settings.inputDeviceUID = "my-mic";
    saved.history = {Transcript{}};
    publishElsewhere(theirs); // machine-local changes here are no local change
    tick();
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(statuses.back(), "Shared configuration applied automatically");
    EXPECT_EQ(saved.vocabulary[0].phrase, "edited there");
    EXPECT_EQ(saved.settings.inputDeviceUID, "my-mic");
    EXPECT_EQ(saved.history.size(), 1u);

    // An identical configuration published elsewhere only moves the baseline.
    const std::size_t reports = statuses.size();
    publishElsewhere(saved);
    tick();
    tick();
    EXPECT_EQ(statuses.size(), reports);
    EXPECT_EQ(applied.size(), 1u);
}

TEST_F(AutomaticSync, BothSidesChangingPausesWithAConflictCopyAndNothingLost) {
    start(InitialChoice::thisMac);
    saved = withPhrase("mine, edited");
    publishElsewhere(withPhrase("theirs, edited"));
    const std::string theirs = readFile(file());
    tick();
    EXPECT_FALSE(sync.automaticRunning());
    const auto copies = namesIn(folder, "Vellorquin-local-conflict-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(statuses.back(),
              "Automatic sync paused: both configurations changed or revisions diverged. Local "
              "configuration preserved as " +
                  copies[0] + "; the shared file was preserved. Choose an initial source to resume.");
    EXPECT_EQ(sync.decode(readFile(folder / copies[0])).configuration.vocabulary[0].phrase, "mine, edited");
    EXPECT_EQ(readFile(file()), theirs);
    EXPECT_TRUE(applied.empty());
    const std::size_t reports = statuses.size();
    tick();
    EXPECT_EQ(statuses.size(), reports) << "the timer stopped";
}

TEST_F(AutomaticSync, ADivergedRevisionChainPausesAndNoAgreedRevisionApplies) {
    start(InitialChoice::thisMac);
    // The shared file replaced by a snapshot that does not descend from the agreed revision.
    writeFile(file(), snapshotBytes(withPhrase("older copy")));
    tick();
    EXPECT_FALSE(sync.automaticRunning());
    EXPECT_EQ(namesIn(folder, "Vellorquin-local-conflict-").size(), 1u);

    // Without a revision in the baseline the change is applied.
    ConfigurationSyncService::Baseline baseline{sync.configurationHash(saved), std::string(64, 'b'),
                                                std::nullopt};
    writeFile(sync.baselineFile(folder), SharedFolderConfigurationSync::encoded(baseline.toJson()));
    start(InitialChoice::resume);
    EXPECT_EQ(saved.vocabulary[0].phrase, "older copy");
}

TEST_F(AutomaticSync, TheAgreedRevisionMustBeInTheSharedFilesAncestry) {
    const auto id = [] { return platform::Uuid::random(); };
    const auto revisionCopy = [&](const platform::Uuid& revision) {
        return folder / ("Vellorquin-revision-" + revision.string() + ".json");
    };
    const LibraryState theirs = withPhrase("theirs");
    const LibraryState older = withPhrase("older");
    struct Case {
        const char* what;
        std::function<platform::Uuid()> arrange; // writes the shared files, gives the agreed revision
        bool applied;
    } cases[] = {
        {"the shared snapshot itself",
         [&] {
             const platform::Uuid revision = id();
             writeFile(file(), snapshotBytes(theirs, 2, revision));
             return revision;
         },
         true},
        {"its parent, with no revision copy to read",
         [&] {
             const platform::Uuid parent = id();
             writeFile(file(), snapshotBytes(theirs, 2, id(), parent));
             return parent;
         },
         true},
        {"a revision copy missing from the chain",
         [&] {
             writeFile(file(), snapshotBytes(theirs, 2, id(), id()));
             return id();
         },
         false},
        {"a revision copy that fails verification",
         [&] {
             const platform::Uuid parent = id(), agreed = id();
             writeFile(file(), snapshotBytes(theirs, 2, id(), parent));
             platform::Json damaged = platform::parseJson(snapshotBytes(older, 2, parent, agreed));
             damaged["configurationHash"] = std::string(64, '0');
             writeFile(revisionCopy(parent), damaged.dump());
             return agreed;
         },
         false},
        {"a revision copy that names another revision",
         [&] {
             const platform::Uuid parent = id(), agreed = id();
             writeFile(file(), snapshotBytes(theirs, 2, id(), parent));
             writeFile(revisionCopy(parent), snapshotBytes(older, 2, id(), agreed));
             return agreed;
         },
         false},
        {"a chain that loops",
         [&] {
             const platform::Uuid first = id(), second = id();
             writeFile(file(), snapshotBytes(theirs, 2, id(), first));
             writeFile(revisionCopy(first), snapshotBytes(older, 2, first, second));
             writeFile(revisionCopy(second), snapshotBytes(older, 2, second, first));
             return id();
         },
         false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        saved = withPhrase("mine");
        const platform::Uuid agreed = c.arrange();
        const ConfigurationSyncService::Baseline baseline{sync.configurationHash(saved), std::string(64, 'c'),
                                                          agreed};
        std::filesystem::create_directories(dir / "Library" / "SyncState");
        writeFile(sync.baselineFile(folder), SharedFolderConfigurationSync::encoded(baseline.toJson()));
        applied.clear();
        start(InitialChoice::resume);
        EXPECT_EQ(applied.size(), c.applied ? 1u : 0u) << c.what;
        EXPECT_EQ(sync.automaticRunning(), c.applied) << c.what;
        EXPECT_EQ(namesIn(folder, "Vellorquin-local-conflict-").size(), c.applied ? 0u : 1u) << c.what;
        sync.stopAutomatic();
    }
}

TEST_F(AutomaticSync, FailuresWaitOnceAndTheNextTickRetries) {
    start(InitialChoice::thisMac);
    const std::string kept = readFile(file());
    std::filesystem::remove(file());
    tick();
    tick();
    EXPECT_EQ(
        statuses.back(),
        "Automatic sync is waiting: the shared file is missing. Choose an initial source to restore it.");
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), statuses.back()), 1);
    writeFile(file(), kept);
    tick();
    EXPECT_TRUE(sync.automaticRunning());

    refusal = "A recording or transcription is active. Sync will retry when idle.";
    publishElsewhere(withPhrase("theirs"));
    tick();
    tick();
    EXPECT_EQ(statuses.back(), "Automatic sync is waiting: " + *refusal);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), statuses.back()), 1);
    refusal.reset();
    tick();
    EXPECT_EQ(statuses.back(), "Shared configuration applied automatically");
    EXPECT_EQ(saved.vocabulary[0].phrase, "theirs");
}

TEST_F(AutomaticSync, TheStatusFollowsEveryOutcomeOfAPoll) {
    const std::string running = "Automatic configuration sync is on";
    const std::string refused = "A recording or transcription is active. Sync will retry when idle.";
    const std::string folderMissing =
        "Automatic sync is waiting: the shared folder is missing. Sync resumes when it is back.";
    const std::filesystem::path away = dir / "Moved away";
    std::string agreed; // the shared file's bytes as last agreed
    const struct Step {
        const char* what;
        std::function<void()> change; // before the tick
        std::string status;           // the status after it
    } steps[] = {
        {"the shared file removed", [&] { std::filesystem::remove(file()); },
         "Automatic sync is waiting: the shared file is missing. Choose an initial source to restore it."},
        {"the same file back", [&] { writeFile(file(), agreed); }, running},
        {"the shared folder moved away", [&] { std::filesystem::rename(folder, away); }, folderMissing},
        {"the folder back as it was", [&] { std::filesystem::rename(away, folder); }, running},
        {"the folder away again and an edit here meanwhile",
         [&] {
             std::filesystem::rename(folder, away);
             saved = withPhrase("edited while away");
         },
         folderMissing},
        {"the folder back with nothing new in it", [&] { std::filesystem::rename(away, folder); },
         "Configuration published automatically"},
        {"a local edit", [&] { saved = withPhrase("edited here"); }, "Configuration published automatically"},
        {"nothing new", [] {}, "Configuration published automatically"},
        {"a remote change refused",
         [&] {
             agreed = readFile(file());
             refusal = refused;
             publishElsewhere(withPhrase("theirs"));
         },
         "Automatic sync is waiting: " + refused},
        {"the shared file back as agreed", [&] { writeFile(file(), agreed); }, running},
        {"a remote change refused again", [&] { publishElsewhere(withPhrase("theirs, again")); },
         "Automatic sync is waiting: " + refused},
        {"the refusal over", [&] { refusal.reset(); }, "Shared configuration applied automatically"},
        {"an unreadable shared file",
         [&] {
             agreed = readFile(file());
             writeFile(file(), "{");
         },
         ""},
        {"the file repaired", [&] { writeFile(file(), agreed); }, running},
    };
    start(InitialChoice::thisMac);
    ASSERT_EQ(statuses, std::vector<std::string>{running});
    agreed = readFile(file());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        tick();
        ASSERT_FALSE(statuses.empty());
        if (step.status.empty())
            EXPECT_TRUE(statuses.back().starts_with("Automatic sync is waiting: ")) << statuses.back();
        else
            EXPECT_EQ(statuses.back(), step.status);
        EXPECT_TRUE(sync.automaticRunning());
    }
    EXPECT_EQ(saved.vocabulary[0].phrase, "theirs, again");
}

TEST_F(AutomaticSync, AConflictAtTheFirstPollSchedulesNoTimer) {
    start(InitialChoice::thisMac);
    sync.stopAutomatic();
    saved = withPhrase("mine, later");
    publishElsewhere(withPhrase("theirs, later"));
    start(InitialChoice::resume);
    EXPECT_FALSE(sync.automaticRunning());
    const std::size_t reports = statuses.size();
    tick();
    EXPECT_EQ(statuses.size(), reports);
}

} // namespace
} // namespace vellorquin

namespace vellorquin {
namespace {

// Two processes publish 200 times each into one folder while a third process, like a sync client, puts its
// own versions in place by renaming over the current file (keeping what it swaps out).
TEST(SharedFolderPublishing, ConcurrentPublishersAndARenamingWriterLoseNothing) {
    testing_support::TempDir dir;
    const std::filesystem::path folder = dir / "Shared";
    std::filesystem::create_directories(folder);
    const std::filesystem::path current = folder / "Vellorquin-configuration.json";
    constexpr int kPublishes = 200;

    const auto publisher = [&](int id) {
        platform::ManualMainQueue queue;
        // The lock is waited for as long as it takes: the other publisher's flushes may be slow on a busy
        // disk.
        SharedFolderConfigurationSync sync(queue, FolderInLibrary{dir.path(), ("State" + std::to_string(id))},
                                           std::make_shared<SharedFolderFiles>(std::chrono::minutes(2)));
        std::string outcomes;
        for (int index = 0; index < kPublishes; ++index) {
            try {
                sync.inspect(folder);
            } catch (const std::exception&) {
                // What could not be read was not reviewed: the publish below is then a conflict.
            }
            try {
                const auto result =
                    sync.push(withPhrase("p" + std::to_string(id) + "-" + std::to_string(index)), folder);
                outcomes += result.kind == PushResult::Kind::saved ? 'S' : 'C';
            } catch (const std::exception& error) {
                outcomes += std::string("\nE ") + error.what() + "\n";
            }
        }
        writeFile(dir / ("outcomes-" + std::to_string(id)), outcomes);
    };
    const auto renamer = [&] {
        platform::ManualMainQueue queue;
        SharedFolderConfigurationSync encoder(queue, FolderInLibrary{dir.path(), "WriterState"});
        for (int index = 0; index < kPublishes; ++index) {
            const LibraryState library = withPhrase("w-" + std::to_string(index));
            Snapshot snapshot;
            snapshot.revisionID = platform::Uuid::random();
            snapshot.configuration = ConfigurationSyncService::portable(library);
            snapshot.configurationHash = encoder.configurationHash(library);
            const std::filesystem::path temporary = folder / ".writer.tmp";
            writeFile(temporary, SharedFolderConfigurationSync::encoded(snapshot.toJson()));
            if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, current.c_str(), RENAME_EXCHANGE) == 0)
                std::filesystem::rename(temporary,
                                        folder / ("Writer-kept-" + std::to_string(index) + ".json"));
            else
                std::filesystem::rename(temporary, current);
            ::usleep(2000);
        }
    };

    std::vector<pid_t> children;
    for (const std::function<void()>& work :
         {std::function<void()>([&] { publisher(0); }), std::function<void()>([&] { publisher(1); }),
          std::function<void()>(renamer)}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                work();
            } catch (...) {
                std::_Exit(2);
            }
            std::_Exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    for (int id = 0; id < 2; ++id) {
        const std::string outcomes = readFile(dir / ("outcomes-" + std::to_string(id)));
        EXPECT_EQ(outcomes.size(), static_cast<std::size_t>(kPublishes)) << outcomes;
        EXPECT_EQ(outcomes.find_first_not_of("SC"), std::string::npos) << outcomes;
    }
    std::string everything;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename().string().front(), '.')
            << entry.path() << " is a temporary left behind";
        everything += readFile(entry.path());
    }
    const auto kept = [&](const std::string& phrase) {
        return everything.find("\"" + phrase + "\"") != std::string::npos;
    };
    for (int index = 0; index < kPublishes; ++index) {
        for (const std::string& phrase :
             {"p0-" + std::to_string(index), "p1-" + std::to_string(index), "w-" + std::to_string(index)})
            EXPECT_TRUE(kept(phrase)) << phrase << " is lost";
    }
}

} // namespace
} // namespace vellorquin
