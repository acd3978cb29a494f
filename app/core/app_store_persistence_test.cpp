#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"
#include "platform/audio/wav_writer.h"
#include "testing/small_disk.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>
#include <vector>

namespace vellorquin {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

constexpr double kHour = 3'600;
// A library made unwritable with no cause given (a test's stand-in for a refused start) says only that.
constexpr const char* kSavingDisabled = "Saving is disabled to protect the existing library.";

class AppStorePersistence : public AppStoreFixture {
protected:
    std::filesystem::path recording(const std::string& name) {
        std::filesystem::create_directories(root() / "Recordings");
        writeFile(root() / "Recordings" / name, "RIFF");
        return root() / "Recordings" / name;
    }

    static Transcript entry(platform::Date date, std::optional<std::filesystem::path> audio,
                            std::string raw = "words") {
        Transcript t;
        t.date = date;
        t.raw = std::move(raw);
        t.text = "Words.";
        if (audio)
            t.audioPath = audio->string();
        return t;
    }
};

TEST_F(AppStorePersistence, SavesExactlyTheGivenDocument) {
    AppStore& s = start();
    s.updateLibrary([](LibraryState& library) { library.settings.language = "sv"; });
    LibraryState document = s.lastSavedLibrary();
    document.vocabulary.push_back({platform::Uuid::random(), "Corvenna", ""});
    ASSERT_TRUE(s.persist(document));
    EXPECT_EQ(s.latestSavedLibrary(), document);
    EXPECT_FALSE(std::filesystem::exists(root() / "library.json")) << "written off the main thread, later";
    EXPECT_EQ(s.lastSavedLibrary(), LibraryState{});
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(readFile(root() / "library.json"), document.encoded());
    EXPECT_EQ(s.lastSavedLibrary(), document);
    EXPECT_EQ(s.library().settings.language, "sv") << "the edited library is left as it is";
    EXPECT_TRUE(s.library().vocabulary.empty());
}

// A long history, so that its entries span many of the runs a copy shares.
std::vector<Transcript> numberedEntries(int count) {
    std::vector<Transcript> entries;
    for (int n = 0; n < count; ++n) {
        Transcript entry;
        entry.raw = "said " + std::to_string(n);
        entry.text = "Said " + std::to_string(n) + ".";
        entry.title = entry.text;
        entries.push_back(std::move(entry));
    }
    return entries;
}

TEST_F(AppStorePersistence, ADocumentHandedToTheWriterNeverSeesALaterEditAndNoEditIsLost) {
    LibraryState stored;
    stored.history = numberedEntries(1'500);
    storeLibrary(stored);
    AppStore& s = start();
    s.updateLibrary(
        [](LibraryState& library) { library.history.edit(700, [](Transcript& e) { e.text = "First."; }); });
    ASSERT_TRUE(s.saveLibrary());
    const LibraryState handedOver = s.latestSavedLibrary();

    // Changes of every kind after the hand-over, before the writer has run.
    s.updateLibrary([](LibraryState& library) {
        library.history.edit(700, [](Transcript& e) { e.text = "Second."; });
        library.history.edit(0, [](Transcript& e) { e.title = "Retitled"; });
        library.history.insert(library.history.begin(), Transcript{});
        library.history.erase(library.history.begin() + 900, library.history.begin() + 1'200);
        library.settings.language = "fi";
    });
    EXPECT_EQ(s.latestSavedLibrary(), handedOver);
    EXPECT_EQ(s.latestSavedLibrary().history[700].text, "First.");
    EXPECT_EQ(s.latestSavedLibrary().history.size(), 1'500u);
    EXPECT_EQ(s.latestSavedLibrary().history[0].title, "Said 0.");
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(readFile(root() / "library.json"), handedOver.encoded())
        << "the disk holds the handed-over state";
    EXPECT_EQ(s.lastSavedLibrary(), handedOver);

    // The next save carries every change made meanwhile.
    ASSERT_TRUE(s.saveLibrary());
    ASSERT_TRUE(queue.runUntilIdle());
    const LibraryState onDisk = savedLibrary();
    EXPECT_EQ(onDisk, s.library());
    EXPECT_EQ(onDisk.history[701].text, "Second.");
    EXPECT_EQ(onDisk.history[1].title, "Retitled");
    EXPECT_EQ(onDisk.history.size(), 1'201u);
}

TEST_F(AppStorePersistence, SavesRacingEditsLeaveTheNewestStateOnDiskWithEveryEdit) {
    LibraryState stored;
    stored.history = numberedEntries(2'000);
    storeLibrary(stored);
    AppStore& s = start();
    std::vector<platform::Uuid> ids; // each edit changes another of the entries stored
    for (const Transcript& entry : s.library().history)
        ids.push_back(entry.id);
    for (int change = 0; change < 120; ++change) {
        const TranscriptHistory& history = s.library().history;
        const auto entry = *std::find_if(history.begin(), history.end(), [&](const Transcript& e) {
            return e.id == ids[static_cast<std::size_t>(change) * 16];
        });
        ASSERT_TRUE(s.saveTranscriptEdits(entry, "Edit " + std::to_string(change) + ".", {})) << change;
        if (change % 10 == 3) // a dictation arrives at the top, saved with the history
            s.updateLibrary(
                [](LibraryState& library) { library.history.insert(library.history.begin(), Transcript{}); });
        // One turn now and then: the writer encodes and writes one document while the next edits are made.
        if (change % 4 == 0)
            queue.runUntil([] { return true; });
    }
    ASSERT_TRUE(s.saveLibrary());
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_FALSE(s.isSaving());
    const LibraryState onDisk = savedLibrary();
    EXPECT_EQ(onDisk, s.library());
    std::size_t edits = 0;
    for (const Transcript& entry : onDisk.history)
        edits += entry.text.starts_with("Edit ") ? 1 : 0;
    EXPECT_EQ(edits, 120u) << "every edit reached the disk";
    EXPECT_EQ(onDisk.history.size(), 2'012u);
}

// A change whose save fails takes back its own entries only: an edit of the same list made while that save
// was under way stays, and the document later saves start from goes back to what it was.
TEST_F(AppStorePersistence, AFailedSaveTakesBackItsOwnChangeOfAListOnly) {
    Transcript dictation = entry(platform::Date::now(), std::nullopt, "send it to cooper netties today");
    dictation.text = "Send it to cooper netties today.";
    const std::string edited = "Send it to Kubernetes today.";
    const auto connection = [](const char* name) {
        ProviderConnection made;
        made.name = name;
        return made;
    };
    const ProviderConnection removed = connection("Removed");
    ProviderConnection twin = removed; // a hand-edited library may repeat an id
    twin.name = "Twin";
    LibraryState stored;
    stored.history = {dictation};
    stored.vocabulary = {{platform::Uuid::random(), "kubernetes", "Kubernetes"}};
    stored.connections = {removed, connection("Kept"), twin};
    const VocabularyEntry phrase{platform::Uuid::random(), "meanwhile", ""};
    const auto addPhrase = [&](LibraryState& library) { library.vocabulary.push_back(phrase); };
    const ProviderConnection added = connection("Meanwhile");
    struct Case {
        const char* name;
        std::function<void(AppStore&)> change;
        std::function<void(LibraryState&)> meanwhile; // another edit of the list the change alters
    } cases[] = {
        {"corrections learned from a transcript edit",
         [&](AppStore& s) {
             EXPECT_TRUE(s.saveTranscriptEdits(
                 dictation, edited, CorrectionLearning::suggestions(dictation.text, edited, dictation.raw)));
         },
         addPhrase},
        {"a transcript edit, the transcript edited again",
         [&](AppStore& s) { EXPECT_TRUE(s.saveTranscriptEdits(dictation, edited, {})); },
         [&](LibraryState& library) {
             library.history.edit(0, [](Transcript& again) { again.text = again.title = "Send it today."; });
         }},
        {"an imported vocabulary that adds and updates",
         [&](AppStore& s) {
             writeFile(dir / "import.csv", "Helm,helm\r\nKubernetes,K8s\r\n");
             doubles->fileChooser->answerOpen(dir / "import.csv");
             s.importVocabulary();
             ASSERT_TRUE(queue.runUntil([&] { return s.library().vocabulary.size() == 2u; })); // merged
         },
         addPhrase},
        {"a connection removed with its twin", [&](AppStore& s) { s.removeConnection(removed); },
         [&](LibraryState& library) { library.connections.push_back(added); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset();
        std::filesystem::remove_all(root());
        storeLibrary(stored);
        AppStore& s = start();
        breakWriting();
        c.change(s);
        ASSERT_NE(s.library(), stored) << "the change is shown at once";
        s.updateLibrary(c.meanwhile);
        ASSERT_TRUE(queue.runUntilIdle());
        ASSERT_TRUE(s.error());
        LibraryState expected = stored;
        c.meanwhile(expected);
        EXPECT_EQ(s.library().encoded(), expected.encoded());
        EXPECT_EQ(s.latestSavedLibrary().encoded(), stored.encoded());
        repairWriting();
    }
}

// A change whose save the full disk refuses, or the library folder (gone with its disk, or a link in its
// place), is kept to be saved again, whichever road it takes: it stays in the window and in the document
// later saves start from, the dialog says it is kept, nothing calls it saved while the disk does not hold it,
// and the retry once there is room, or the folder is back, writes it, so that the next start shows it. What
// waits for the change to be on disk (a removed connection's key) waits for the retry.
TEST_F(AppStorePersistence, AChangeKeptForTheRetryStaysShownAndIsOnDiskAfterTheRetryAndARestart) {
    static constexpr std::string_view kLeftRecording = "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    Transcript dictation = entry(platform::Date::now(), std::nullopt, "send it to cooper netties today");
    dictation.text = "Send it to cooper netties today.";
    const std::string edited = "Send it to Kubernetes today.";
    ProviderConnection removed;
    removed.name = "Removed";
    Transcript longer = entry(platform::Date::now(), std::nullopt, std::string(256 * 1024, 'w'));
    LibraryState stored;
    stored.history = {dictation, longer}; // a library larger than what a configuration import backs up
    stored.connections = {removed};
    stored.settings.automationEnabled = true;
    stored.settings.rewriteEndpoint = "http://127.0.0.1:9/v1/chat/completions"; // never asked: no instruction
    stored.settings.rewriteModel = "llama3";
    LibraryState theirs;
    theirs.vocabulary = {{platform::Uuid::random(), "Theirs", ""}};
    const auto hasPhrase = [](const LibraryState& library, const std::string& phrase) {
        return std::ranges::any_of(library.vocabulary,
                                   [&](const VocabularyEntry& entry) { return entry.phrase == phrase; });
    };
    const auto isEdited = [&](const LibraryState& library) {
        return !library.history.empty() && library.history[0].text == edited;
    };
    std::optional<AutomationReply> reply;
    std::string status; // what the status says while the change is kept
    struct Case {
        const char* road;
        std::function<void(AppStore&)> change;
        std::function<bool(const LibraryState&)> holds; // whether a document holds the change
        std::function<bool()> followed = {}; // whether what waits for it to be on disk has happened
        std::size_t room = 0;                // left on the full disk: for the backup an import writes first
        bool byTheStart = false;             // the change is the start's own, made on a disk full before it
    } cases[] = {
        {"a transcript edit", [&](AppStore& s) { EXPECT_TRUE(s.saveTranscriptEdits(dictation, edited, {})); },
         isEdited},
        {"a transcript edit with the correction it teaches",
         [&](AppStore& s) {
             EXPECT_TRUE(s.saveTranscriptEdits(
                 dictation, edited, CorrectionLearning::suggestions(dictation.text, edited, dictation.raw)));
         },
         [&](const LibraryState& library) {
             return isEdited(library) && hasPhrase(library, "cooper netties");
         }},
        {"local automation",
         [&](AppStore& s) {
             s.applyAutomation({platform::Uuid::random(),
                                platform::Date::now().unixSeconds(),
                                "add_vocabulary",
                                {{"phrase", "Lumaret"}}},
                               [&](AutomationReply given) { reply = std::move(given); });
             ASSERT_TRUE(queue.runUntilIdle());
             EXPECT_EQ(reply, AutomationReply::success({{"status", status}, {"save", "kept"}}))
                 << "in effect, and waiting to be saved";
         },
         [&](const LibraryState& library) { return hasPhrase(library, "Lumaret"); }},
        {"a vocabulary import",
         [&](AppStore& s) {
             writeFile(dir / "import.csv", "Helm,helm\r\n");
             doubles->fileChooser->answerOpen(dir / "import.csv");
             s.importVocabulary();
         },
         [&](const LibraryState& library) { return hasPhrase(library, "Helm"); }},
        {"a configuration import",
         [&](AppStore& s) {
             writeFile(dir / "theirs.json", theirs.encoded());
             doubles->fileChooser->answerOpen(dir / "theirs.json");
             s.importConfiguration();
         },
         [&](const LibraryState& library) { return hasPhrase(library, "Theirs"); },
         {},
         64 * 1024},
        {"a connection removed", [&](AppStore& s) { s.removeConnection(removed); },
         [](const LibraryState& library) { return library.connections.empty(); },
         [&] { return keychain.load(removed.keychainAccount()).empty(); }},
        {"a mode chosen", [&](AppStore& s) { EXPECT_TRUE(s.chooseMode(s.library().modes[2].id)); },
         [&](const LibraryState& library) { return library.selectedModeID == library.modes[2].id; }},
        {"a reformat",
         [&](AppStore& s) {
             s.setRewriteKey("sk-local");
             DictationMode plain = s.selectedMode();
             plain.instruction.clear();
             plain.tone.reset();
             s.reformat(dictation, plain);
         },
         [&](const LibraryState& library) {
             return !library.history.empty() && library.history[0].text == dictation.raw;
         }},
        {"a recording an earlier run left in storage without an entry",
         [](AppStore&) {},
         [&](const LibraryState& library) {
             return std::ranges::count_if(library.history, [&](const Transcript& entry) {
                        return entry.audioPath && entry.audioPath->ends_with(kLeftRecording);
                    }) == 1;
         },
         {},
         0,
         true},
    };
    using Path = std::filesystem::path;
    // Where the library folder goes meanwhile, on its own disk.
    const auto away = [](const Path& folder) { return folder.parent_path() / "Library.away"; };
    struct Refusal {
        const char* how;
        std::function<void(testing_support::SmallDisk&, const Path& folder, std::size_t room)> refuse;
        std::function<void(testing_support::SmallDisk&, const Path& folder)> mend;
        std::string status;
        bool beforeTheChange = false; // also for a road that writes into the library folder before its change
    };
    const Refusal refusals[] = {
        {"a full disk",
         [](testing_support::SmallDisk& disk, const Path&, std::size_t room) { disk.fill(room); },
         [](testing_support::SmallDisk& disk, const Path&) { disk.free(); },
         "Changes not saved: the library could not be written", true},
        {"the library folder gone with its disk",
         [&](testing_support::SmallDisk&, const Path& folder, std::size_t) {
             std::filesystem::rename(folder, away(folder));
         },
         [&](testing_support::SmallDisk&, const Path& folder) {
             std::filesystem::rename(away(folder), folder);
         },
         "Changes not saved: the library could not be written"},
        {"a link in the library folder's place",
         [&](testing_support::SmallDisk&, const Path& folder, std::size_t) {
             std::filesystem::rename(folder, away(folder));
             std::filesystem::create_directory_symlink(away(folder), folder);
         },
         [&](testing_support::SmallDisk&, const Path& folder) {
             std::filesystem::remove(folder);
             std::filesystem::rename(away(folder), folder);
         },
         "Changes not saved: the library location is not a real directory"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.how);
        status = refusal.status;
        for (const Case& c : cases) {
            // A road that writes into the folder before its change is refused there, and never makes it.
            if ((c.room > 0 || c.byTheStart) && !refusal.beforeTheChange)
                continue;
            SCOPED_TRACE(c.road);
            store.reset();
            reply.reset();
            testing_support::SmallDisk disk(1024 * 1024);
            AppStore::Options folder = options();
            folder.root = disk / "Library";
            platform::private_files::createDirectories(*folder.root);
            LibraryVault::withKeychain(*folder.root, keychain).save(stored.encoded());
            keychain.save("sk-removed", removed.keychainAccount());
            // The library file wherever the folder is meanwhile.
            const auto onDisk = [&] {
                const Path real =
                    std::filesystem::is_symlink(*folder.root) || !std::filesystem::exists(*folder.root)
                        ? away(*folder.root)
                        : *folder.root;
                return LibraryState::decode(LibraryVault::withKeychain(real, keychain).load().value());
            };
            if (c.byTheStart) {
                std::filesystem::create_directories(*folder.root / "Recordings");
                platform::audio::WavWriter left(*folder.root / "Recordings" / kLeftRecording, 16000, 1,
                                                platform::audio::WavSampleFormat::int16);
                left.write(std::vector<float>(16000, 0.0f));
                left.close();
                folder.interruptedRuns = dir / "Temporary"; // a start that looks for what earlier runs left
                std::filesystem::create_directories(*folder.interruptedRuns);
                refusal.refuse(disk, *folder.root, c.room);
            }
            AppStore& s = start(folder);
            if (!c.byTheStart) {
                ASSERT_FALSE(c.holds(s.library()));
                refusal.refuse(disk, *folder.root, c.room);
            }
            c.change(s);
            ASSERT_TRUE(queue.runUntilIdle());
            EXPECT_TRUE(c.holds(s.library())) << "it stays in the window";
            EXPECT_TRUE(c.holds(s.latestSavedLibrary())) << "and in the document later saves start from";
            EXPECT_FALSE(c.holds(onDisk()));
            if (c.followed) {
                EXPECT_FALSE(c.followed()) << "not before the change is on disk";
            }
            EXPECT_EQ(s.status(), refusal.status);
            ASSERT_TRUE(s.saveProblem().has_value());
            EXPECT_NE(s.saveProblem()->find("Your changes are kept while Lumaret runs"), std::string::npos)
                << *s.saveProblem();
            queue.advance(AppStore::kSaveRetryInterval); // a retry while it is still refused
            ASSERT_TRUE(queue.runUntilIdle());
            EXPECT_EQ(s.status(), refusal.status);

            refusal.mend(disk, *folder.root);
            queue.advance(AppStore::kSaveRetryInterval);
            ASSERT_TRUE(queue.runUntilIdle());
            EXPECT_TRUE(c.holds(onDisk()));
            EXPECT_EQ(s.status(), "Your changes are saved");
            EXPECT_FALSE(s.saveProblem().has_value());
            if (c.followed) {
                EXPECT_TRUE(c.followed());
            }
            EXPECT_TRUE(c.holds(s.library()));

            store.reset(); // the run ends
            EXPECT_TRUE(c.holds(start(folder).library())) << "the next start shows it";
            store.reset(); // before the disk goes
        }
    }
}

// Once the keyring is back, a save that carries the kept changes but not a change made after it was handed
// over says nothing and closes nothing: "Your changes are saved" comes with the save of the newest change.
TEST_F(AppStorePersistence, NothingIsCalledSavedWhileANewerChangeIsUnwritten) {
    AppStore& s = startEncrypted(LibraryState{});
    secrets->failLookups(platform::secret_status::kNotAvailable);
    s.updateLibrary([](LibraryState& library) { library.settings.language = "sv"; });
    ASSERT_TRUE(s.saveLibrary());
    ASSERT_TRUE(queue.runUntilIdle());
    ASSERT_EQ(s.status(), "Changes not saved: the keyring is unavailable");

    secrets->failLookups(platform::secret_status::kSuccess);
    secrets->holdLookups(); // the earlier save waits in the writer until the newer change is handed over
    std::optional<std::string> saidWhenEarlierWritten;
    s.updateLibrary([](LibraryState& library) { library.settings.language = "da"; });
    ASSERT_TRUE(s.saveLibrary([&](bool saved) {
        EXPECT_TRUE(saved);
        saidWhenEarlierWritten = s.status();
    }));
    queue.advance({}); // hands it over
    const bool asked = testing_support::eventually([&] { return secrets->heldLookups() > 0; });
    s.updateLibrary([](LibraryState& library) { library.settings.language = "fi"; });
    ASSERT_TRUE(s.saveLibrary());
    secrets->releaseLookups();
    ASSERT_TRUE(asked) << "the writer never asked the keyring";
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(saidWhenEarlierWritten, "Changes not saved: the keyring is unavailable");
    EXPECT_EQ(savedLibrary().settings.language, "fi");
    EXPECT_EQ(s.status(), "Your changes are saved");
    EXPECT_FALSE(s.unsavedLibrary().has_value());
}

// A quit (a termination signal) while "Encrypt library" runs does not wait for a whole encryption: it stops
// before the vault is written, leaving the library plain and whole with no vault or temporary copy beside
// it, and says so on standard error.
TEST_F(AppStorePersistence, AQuitDuringEncryptionStopsItBeforeTheVaultAndSaysSo) {
    Transcript entry;
    entry.raw = entry.text = "Halvorsen freight quotes arrive Thursday.";
    LibraryState library;
    library.history = {entry};
    storeLibrary(library);
    const std::string plain = readFile(root() / "library.json");
    AppStore& s = start();
    secrets->holdLookups(); // the enabling waits on the key's lookup
    s.enableTranscriptEncryption();
    const bool asked = testing_support::eventually([&] { return secrets->heldLookups() > 0; });
    ::testing::internal::CaptureStderr();
    auto cleanup = platform::spawn(queue, [&s] { return s.prepareForTermination(); });
    while (!s.isTerminating() && queue.runOne()) {
    }
    secrets->releaseLookups();
    ASSERT_TRUE(asked) << "the enabling never asked the keyring";
    ASSERT_TRUE(queue.runUntil([&] { return cleanup.isDone(); }));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Lumaret: Quitting before the library was encrypted: it stays unencrypted, as it was. "
                    "Choose \u201CEncrypt library\u201D again after Lumaret starts.\n");
    std::vector<std::string> files;
    for (const auto& file : std::filesystem::directory_iterator(root()))
        if (file.is_regular_file())
            files.push_back(file.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"library.json"});
    EXPECT_EQ(readFile(root() / "library.json"), plain);
    EXPECT_FALSE(s.transcriptEncryptionEnabled());
}

// A change the user makes while an earlier one waits for the locked keyring is kept as well: nothing calls it
// saved before the disk holds it, and the keyring's unlock saves both.
TEST_F(AppStorePersistence, AChangeKeptWhileAnotherWaitsIsNotCalledSaved) {
    Transcript dictation;
    dictation.raw = dictation.text = "Halvorsen freight quotes arrive Thursday.";
    DictationMode meetings;
    meetings.name = "Meetings";
    LibraryState library;
    library.history = {dictation};
    library.modes.push_back(meetings);
    struct Case {
        const char* name;
        std::function<bool(AppStore&)> change;
        std::function<bool(const LibraryState&)> holds;
    };
    const Case cases[] = {
        {"a transcript edit",
         [](AppStore& s) { return s.saveTranscriptEdits(s.library().history[0], "Arrive Friday.", {}); },
         [](const LibraryState& saved) { return saved.history[0].text == "Arrive Friday."; }},
        {"a mode choice", [&meetings](AppStore& s) { return s.chooseMode(meetings.id); },
         [&meetings](const LibraryState& saved) { return saved.selectedModeID == meetings.id; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startEncrypted(library);
        secrets->failLookups(platform::secret_status::kNotAvailable);
        s.updateLibrary([](LibraryState& changed) { changed.settings.language = "sv"; });
        ASSERT_TRUE(s.saveLibrary());
        ASSERT_TRUE(queue.runUntilIdle());
        ASSERT_EQ(s.status(), "Changes not saved: the keyring is unavailable");

        ASSERT_TRUE(c.change(s));
        ASSERT_TRUE(queue.runUntilIdle());
        EXPECT_EQ(s.status(), "Changes not saved: the keyring is unavailable");
        ASSERT_TRUE(s.unsavedLibrary().has_value());
        EXPECT_TRUE(c.holds(*s.unsavedLibrary())) << "kept for the retry";

        secrets->unlock();
        ASSERT_TRUE(queue.runUntilIdle());
        EXPECT_EQ(s.status(), "Your changes are saved");
        const LibraryState saved = savedLibrary();
        EXPECT_TRUE(c.holds(saved));
        EXPECT_EQ(saved.settings.language, "sv");
    }
}

// An unlock of the keyring heard while a save is under way, which may have read the key before it, saves the
// kept changes as soon as that save has failed: at once, not at the next retry.
TEST_F(AppStorePersistence, AnUnlockHeardWhileASaveIsUnderWaySavesOnceItEnds) {
    AppStore& s = startEncrypted(LibraryState{});
    secrets->failLookups(platform::secret_status::kNotAvailable);
    s.updateLibrary([](LibraryState& library) { library.settings.language = "sv"; });
    ASSERT_TRUE(s.saveLibrary());
    ASSERT_TRUE(queue.runUntilIdle());
    ASSERT_TRUE(s.unsavedLibrary().has_value());

    s.updateLibrary([](LibraryState& library) { library.settings.language = "da"; });
    ASSERT_TRUE(s.saveLibrary());
    secrets->holdLookups(); // the writer has read the locked keyring, and waits
    queue.advance({});      // hands it over
    const bool asked = testing_support::eventually([&] { return secrets->heldLookups() > 0; });
    secrets->unlock();
    secrets->releaseLookups();
    ASSERT_TRUE(asked) << "the writer never asked the keyring";
    const auto unlockedAt = queue.now();
    ASSERT_TRUE(queue.runUntilIdle()); // never moves the clock to the next retry
    EXPECT_EQ(queue.now(), unlockedAt);
    EXPECT_FALSE(s.unsavedLibrary().has_value());
    EXPECT_EQ(s.status(), "Your changes are saved");
    EXPECT_EQ(savedLibrary().settings.language, "da");
}

// What a page edits in place (a snippet, a mode, the Models library's fields) and a save refused for good did
// not write is still what the user typed and the disk does not hold: a quit warns of it, until a later save
// writes it. While that save is under way, it is not.
TEST_F(AppStorePersistence, AnInPlaceEditWhoseSaveFailedForGoodIsStillUnsavedTypedText) {
    const struct {
        const char* page;
        std::function<void(LibraryState&)> edit;
    } cases[] = {
        {"Snippets",
         [](LibraryState& library) {
             library.snippets.push_back({platform::Uuid::random(), "sig", "Dana"});
         }},
        {"Modes", [](LibraryState& library) { library.modes[0].name = "Letters"; }},
        {"Models library", [](LibraryState& library) { library.settings.rewriteModel = "llama3"; }},
    };
    const auto holding = [](const AppStore& s) {
        std::vector<std::string> places;
        for (const UnsavedDrafts::Holder* holder : s.unsavedDrafts().holding())
            places.push_back(holder->place);
        return places;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        storeLibrary(LibraryState{});
        AppStore& s = start();
        s.updateLibrary(c.edit);
        EXPECT_EQ(holding(s), std::vector<std::string>{c.page}) << "typed";
        breakWriting();
        ASSERT_TRUE(s.saveLibrary());
        EXPECT_TRUE(holding(s).empty()) << "on its way to the disk";
        ASSERT_TRUE(queue.runUntilIdle());
        ASSERT_FALSE(s.unsavedLibrary().has_value()) << "refused for good, not kept for the retry";
        EXPECT_EQ(holding(s), std::vector<std::string>{c.page}) << "the disk does not hold it";

        repairWriting();
        ASSERT_TRUE(s.saveLibrary());
        ASSERT_TRUE(queue.runUntilIdle());
        EXPECT_TRUE(holding(s).empty()) << "written";
        store.reset();
        std::filesystem::remove_all(root());
    }
}

// What stops a save is reported: a library folder that is gone (its disk unmounted) as the save is written,
// which keeps the change for the retry and never makes the folder anew; a document that cannot be encoded,
// for good; a library protected from saving, before anything is handed over.
TEST_F(AppStorePersistence, ReportsWhatStopsASave) {
    AppStore& s = start();
    std::filesystem::remove_all(root());
    LibraryState changed;
    changed.settings.language = "sv";
    std::optional<bool> saved;
    EXPECT_TRUE(s.persist(changed, [&](bool done) { saved = done; }))
        << "the folder is checked as it is written";
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(saved, false);
    EXPECT_EQ(s.error(),
              "Could not save your changes: " +
                  LibraryVault::VaultError::message(LibraryVault::VaultError::Case::storageUnavailable,
                                                    "No such file or directory"));
    EXPECT_EQ(s.status(), "Changes not saved: the library could not be written");
    EXPECT_EQ(s.unsavedLibrary(), changed) << "kept for the retry";
    EXPECT_FALSE(std::filesystem::exists(root())) << "never made anew where the folder was";
    std::filesystem::create_directories(root());
    queue.advance(AppStore::kSaveRetryInterval);
    EXPECT_EQ(savedLibrary(), changed);
    EXPECT_EQ(s.status(), "Your changes are saved");

    LibraryState notFinite;
    notFinite.modes.front().tone = std::numeric_limits<double>::infinity();
    std::filesystem::remove(root() / "library.json");
    s.setError(std::nullopt);
    saved.reset();
    EXPECT_TRUE(s.persist(notFinite, [&](bool done) { saved = done; }))
        << "the encoder fails later, off the main thread";
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(saved, false);
    ASSERT_TRUE(s.error().has_value());
    EXPECT_EQ(s.error()->rfind("Could not save your changes: ", 0), 0u) << *s.error();
    EXPECT_FALSE(std::filesystem::exists(root() / "library.json")) << "a document that cannot be read back";

    AppStoreTestPeer::setLibraryWritable(s, false);
    const auto logged = s.errorEvents().size();
    EXPECT_FALSE(s.persist(LibraryState{}));
    EXPECT_EQ(s.error(), kSavingDisabled);
    EXPECT_EQ(s.errorEvents().size(), logged + 1);
    EXPECT_FALSE(std::filesystem::exists(root() / "library.json"));
}

// A run whose library could not be opened at start (a link or another user's folder in its place) saves
// nothing. A change that its caller takes back once the save is refused (an import of vocabulary) leaves
// nothing to lose; one left in the window (an entry added) is kept unsaved from the turn
// it is made: the status says so and why, the dialog of a refused save tells it once, and a quit has it to
// warn of. Nothing reaches the folder.
TEST_F(AppStorePersistence, AChangeOfARunWhoseLibraryCouldNotBeOpenedIsKeptUnsavedAndSaid) {
    struct Case {
        const char* refusal;
        bool needsRoot;
        std::function<void()> prepare;
    } cases[] = {
        {"a link to a folder in the library folder's place", false,
         [&] { std::filesystem::create_directory_symlink(dir / "elsewhere", root()); }},
        {"another user's folder in its place", true,
         [&] {
             std::filesystem::create_directories(root());
             ASSERT_EQ(::chown(root().c_str(), 65534, 65534), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped \"" << c.refusal << "\": changing a folder's owner needs root\n";
            continue;
        }
        store.reset();
        std::filesystem::remove_all(root());
        std::filesystem::remove_all(dir / "elsewhere");
        std::filesystem::create_directories(dir / "elsewhere");
        c.prepare();
        AppStore& s = start();
        ASSERT_FALSE(s.libraryWritable());
        ASSERT_TRUE(s.libraryProblem().has_value());
        s.setLibraryProblem(std::nullopt); // its dialog was closed
        EXPECT_EQ(s.status(), AppStore::kReadyStatus);

        const auto imported = [&] {
            doubles->fileChooser->answerOpen(dir / "import.csv");
            s.importVocabulary();
            EXPECT_TRUE(queue.runUntil([&] { return s.vocabularyImportTask().isDone(); }));
            EXPECT_TRUE(queue.runUntilIdle());
            return std::ranges::any_of(s.library().vocabulary,
                                       [](const VocabularyEntry& entry) { return entry.phrase == "Helm"; });
        };
        writeFile(dir / "import.csv", "Helm,Helm\n");
        EXPECT_FALSE(imported()) << "taken back at once";
        EXPECT_EQ(s.unsavedLibrary(), std::nullopt) << "nothing left to lose";
        EXPECT_EQ(s.status(), AppStore::kReadyStatus);
        EXPECT_EQ(s.saveProblem(), std::nullopt);

        s.updateLibrary([](LibraryState& library) { library.vocabulary.push_back({{}, "Corvenna", ""}); });
        EXPECT_FALSE(s.saveLibrary());
        ASSERT_TRUE(queue.runUntilIdle());
        EXPECT_EQ(s.unsavedLibrary(), s.library());
        EXPECT_EQ(s.unsavedReason(), "the library could not be opened");
        EXPECT_EQ(s.status(), "Changes not saved: the library could not be opened");
        // The sentence names why saving is disabled: the library that could not be opened.
        const std::string problem = s.saveProblem().value_or("");
        EXPECT_TRUE(problem.starts_with(std::string("Could not save your changes: ") + kSavingDisabled +
                                        " Could not open your library: The library location must be a real "
                                        "directory"))
            << problem;
        EXPECT_TRUE(
            problem.ends_with(" Reopen Lumaret once that is mended. Your changes are kept while Lumaret "
                              "runs and cannot be saved; quitting loses them."))
            << problem;
        s.setSaveProblem(std::nullopt); // its dialog was closed
        EXPECT_FALSE(imported());
        EXPECT_EQ(s.unsavedLibrary(), s.library()) << "what was left before stays";
        s.updateLibrary([](LibraryState& library) { library.settings.language = "sv"; });
        EXPECT_FALSE(s.saveLibrary());
        ASSERT_TRUE(queue.runUntilIdle());
        EXPECT_EQ(s.unsavedLibrary(), s.library()) << "every change left, the latest too";
        EXPECT_EQ(s.saveProblem(), std::nullopt) << "told once";
        queue.advance(AppStore::kSaveRetryInterval * 3);
        ASSERT_TRUE(queue.runUntilIdle());
        EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
        EXPECT_EQ(testing_support::entryCount(root()), 0u);
    }
}

// The change waits in memory until the library folder is a real folder again, and is then saved there.
TEST_F(AppStorePersistence, ALibraryFolderReplacedByALinkIsNeitherFollowedNorChanged) {
    AppStore& s = start();
    std::filesystem::remove_all(root());
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::permissions(dir / "elsewhere", std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::group_exec);
    std::filesystem::create_directory_symlink(dir / "elsewhere", root());
    LibraryState changed;
    changed.settings.language = "sv";
    EXPECT_TRUE(s.persist(changed));
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(s.error(), "Could not save your changes: The library location must be a real directory.");
    EXPECT_EQ(s.status(), "Changes not saved: the library location is not a real directory");
    EXPECT_EQ(s.unsavedLibrary(), changed);
    queue.advance(AppStore::kSaveRetryInterval); // retried while the link is there
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(testing_support::fileMode(dir / "elsewhere"), 0750u);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
    EXPECT_EQ(std::ranges::count(s.errorEvents(), *s.error(), &AppIssue::message), 1) << "said once";

    std::filesystem::remove(root());
    std::filesystem::create_directories(root());
    queue.advance(AppStore::kSaveRetryInterval);
    EXPECT_EQ(savedLibrary(), changed);
    EXPECT_FALSE(s.unsavedLibrary().has_value());
}

// A library folder whose file system keeps no permissions is found so by every save: it is said once in a
// run, whatever else is said between two saves.
TEST_F(AppStorePersistence, AFolderThatCannotBeMadePrivateIsSaidOnceInARun) {
    AppStore& s = start();
    ::testing::internal::CaptureStderr();
    AppStoreTestPeer::libraryFolderNotPrivate(s, "Operation not permitted");
    s.setError("Something else went wrong.");
    AppStoreTestPeer::libraryFolderNotPrivate(s, "Operation not permitted");
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string notPrivate =
        "The library folder " + root().string() +
        " cannot be made private (Operation not permitted). The library is saved there all the same, "
        "readable by whoever can read that folder.";
    EXPECT_EQ(std::ranges::count(s.errorEvents(), notPrivate, &AppIssue::message), 1);
    EXPECT_EQ(said, "Lumaret: " + notPrivate + "\nLumaret: Something else went wrong.\n");
}

// A library folder on a FAT file system through FUSE (no permissions kept, no hard links, renames without
// flags only): the library is saved there, and "Encrypt library" says plainly that this file system cannot
// hold an encrypted library, which stays plain.
TEST_F(AppStorePersistence, OnFatThroughFuseTheLibraryIsSavedAndEncryptionSaysTheFileSystemCannotHoldIt) {
    const testing_support::FatDisk disk(8 << 20);
    AppStore::Options onFat = options();
    onFat.root = disk / "Library";
    AppStore& s = start(onFat);
    ASSERT_TRUE(s.libraryWritable()) << s.error().value_or("");
    LibraryState changed;
    changed.settings.language = "sv";
    EXPECT_TRUE(s.persist(changed));
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(s.unsavedLibrary(), std::nullopt);
    s.enableTranscriptEncryption();
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(s.error(),
              LibraryVault::VaultError::message(LibraryVault::VaultError::Case::namingUnsupported));
    EXPECT_FALSE(s.transcriptEncryptionEnabled());
    EXPECT_FALSE(std::filesystem::exists(disk / "Library" / "library.vault"));
    EXPECT_EQ(LibraryState::decode(testing_support::readFile(disk / "Library" / "library.json")), changed);
    store.reset();
}

TEST_F(AppStorePersistence, EncryptionOfANeverSavedLibraryWritesTheVault) {
    AppStore& s = start();
    s.updateLibrary([](LibraryState& library) { library.settings.language = "unsaved edit"; });
    s.enableTranscriptEncryption();
    EXPECT_EQ(s.status(), "Ready when you are") << "said once it happened";
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_TRUE(std::filesystem::exists(root() / "library.vault"));
    EXPECT_FALSE(std::filesystem::exists(root() / "library.json"));
    EXPECT_TRUE(s.transcriptEncryptionEnabled());
    EXPECT_FALSE(s.hasPlaintextLibraryCopy());
    EXPECT_FALSE(s.vaultWarning().has_value());
    EXPECT_EQ(s.status(), "Saved transcript library encrypted on this computer");
    EXPECT_EQ(savedLibrary(), LibraryState{}) << "the last saved library, not the unsaved edit";

    s.updateLibrary([](LibraryState& library) { library.settings.language = "da"; });
    ASSERT_TRUE(s.persist(s.library()));
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_FALSE(std::filesystem::exists(root() / "library.json")) << "every later save is encrypted";
    EXPECT_EQ(savedLibrary().settings.language, "da");
}

TEST_F(AppStorePersistence, EncryptionIsRefusedSilentlyWhileBusyOrProtected) {
    AppStore& s = start();
    s.setIsRecording(true);
    s.enableTranscriptEncryption();
    s.setIsRecording(false);
    AppStoreTestPeer::setLibraryWritable(s, false);
    s.enableTranscriptEncryption();
    EXPECT_FALSE(std::filesystem::exists(root() / "library.vault"));
    EXPECT_FALSE(s.error().has_value());
    EXPECT_EQ(s.status(), "Ready when you are");
}

TEST_F(AppStorePersistence, APlaintextCopyBesideTheVaultIsReportedAndKept) {
    storeLibrary(LibraryState{});
    vault().enableEncryption();
    LibraryState different;
    different.settings.language = "pl";
    writeFile(root() / "library.json", different.encoded());
    std::filesystem::permissions(root() / "library.json",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    AppStore& s = start();
    EXPECT_TRUE(s.hasPlaintextLibraryCopy());
    EXPECT_EQ(s.vaultWarning(),
              "A plaintext library copy remains alongside the encrypted vault. Finish cleanup or "
              "review the preserved files before assuming that copy is protected.");

    s.enableTranscriptEncryption();
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(s.error(),
              LibraryVault::VaultError::message(LibraryVault::VaultError::Case::plaintextConflict));
    EXPECT_TRUE(s.vaultWarning().has_value());
    EXPECT_EQ(readFile(root() / "library.json"), different.encoded());
}

TEST_F(AppStorePersistence, PrunesOnlyExpiredManagedAudioOfTranscribedEntries) {
    const auto now = platform::Date::now();
    struct Case {
        const char* name;
        std::int64_t retentionDays;
        double ageHours;
        std::string raw;
        bool managed;
        bool pruned;
    } cases[] = {
        {"kept forever with 0 days", 0, 24 * 400, "words", true, false},
        {"25 hours with 1 day", 1, 25, "words", true, true},
        {"23 hours with 1 day", 1, 23, "words", true, false},
        {"no raw transcript yet", 1, 48, "", true, false},
        {"the user's own file", 1, 48, "words", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root());
        const auto audio = c.managed ? recording("a.wav") : dir / "mine.wav";
        writeFile(audio, "RIFF");
        LibraryState saved;
        saved.settings.retentionDays = c.retentionDays;
        saved.history = {entry(now.adding(-c.ageHours * kHour), audio, c.raw)};
        storeLibrary(saved);
        AppStore& s = start();
        EXPECT_EQ(!s.library().history[0].audioPath.has_value(), c.pruned);
        EXPECT_EQ(!savedLibrary().history[0].audioPath.has_value(), c.pruned);
        EXPECT_EQ(!std::filesystem::exists(audio), c.pruned);
    }
}

TEST_F(AppStorePersistence, PruningSavesOnlyTheHistoryAndKeepsSharedFiles) {
    const auto now = platform::Date::now();
    AppStore& s = start();
    const auto shared = recording("shared.wav");
    const auto single = recording("single.wav");
    LibraryState document = s.library();
    document.settings.retentionDays = 1;
    document.history = {entry(now.adding(-48 * kHour), shared), entry(now.adding(-1 * kHour), shared),
                        entry(now.adding(-72 * kHour), single)};
    s.setLibrary(document);
    ASSERT_TRUE(s.persist(document));
    s.updateLibrary([](LibraryState& library) { library.settings.language = "unsaved"; });

    s.pruneRetainedAudio(true, now);
    EXPECT_FALSE(s.library().history[0].audioPath.has_value());
    EXPECT_EQ(s.library().history[1].audioPath, shared.string());
    EXPECT_FALSE(s.library().history[2].audioPath.has_value());
    EXPECT_TRUE(std::filesystem::exists(single)) << "deleted only once the save that drops it is on disk";
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_TRUE(std::filesystem::exists(shared)) << "the recent entry still refers to it";
    EXPECT_FALSE(std::filesystem::exists(single));
    EXPECT_EQ(savedLibrary().history, s.library().history);
    EXPECT_EQ(savedLibrary().settings.language, "auto") << "other unsaved edits stay unsaved";
}

TEST_F(AppStorePersistence, PruningThatCannotSaveChangesNothing) {
    const auto now = platform::Date::now();
    AppStore& s = start();
    const auto audio = recording("a.wav");
    s.updateLibrary([&](LibraryState& library) {
        library.settings.retentionDays = 1;
        library.history = {entry(now.adding(-48 * kHour), audio)};
    });
    const auto before = s.library().history;
    AppStoreTestPeer::setLibraryWritable(s, false);
    s.pruneRetainedAudio(true, now);
    EXPECT_EQ(s.library().history, before);
    EXPECT_TRUE(std::filesystem::exists(audio));
    EXPECT_EQ(s.error(), kSavingDisabled);
}

TEST_F(AppStorePersistence, ManagedRecordingsAreTheDefaultFolderAndTheListedFiles) {
    AppStore& s = start();
    EXPECT_TRUE(s.isManagedRecording(root() / "Recordings" / "a.wav"));
    EXPECT_TRUE(s.isManagedRecording(root() / "Recordings" / "sub" / ".." / "a.wav"));
    EXPECT_FALSE(s.isManagedRecording(root() / "Recordings" / "sub" / "a.wav"));
    EXPECT_FALSE(s.isManagedRecording(dir / "a.wav"));

    const auto audio = recording("orphan.wav");
    s.removeManagedAudioIfUnreferenced(audio);
    EXPECT_FALSE(std::filesystem::exists(audio));
    writeFile(dir / "mine.wav", "RIFF");
    s.removeManagedAudioIfUnreferenced(dir / "mine.wav");
    EXPECT_TRUE(std::filesystem::exists(dir / "mine.wav"));
}

TEST_F(AppStorePersistence, MeetingRecordingsFolderIsChosenInTheChooser) {
    AppStore& s = start();
    const std::string defaultFolder = (root() / "Recordings").string();
    doubles->fileChooser->answerOpen(std::nullopt);
    s.chooseMeetingRecordingsFolder();
    EXPECT_EQ(s.meetingRecordingsPath(), defaultFolder);
    EXPECT_FALSE(std::filesystem::exists(root() / "recording-storage.json"));
    ASSERT_EQ(doubles->fileChooser->openRequests().size(), 1u);
    const auto& request = doubles->fileChooser->openRequests()[0];
    EXPECT_EQ(request.title, "Choose a folder for new meeting recordings");
    EXPECT_TRUE(request.canChooseDirectories);
    EXPECT_FALSE(request.canChooseFiles);
    EXPECT_TRUE(request.canCreateDirectories);
    EXPECT_EQ(request.startDirectory, root() / "Recordings");

    std::filesystem::create_directories(dir / "Meetings");
    doubles->fileChooser->answerOpen(dir / "Meetings");
    s.chooseMeetingRecordingsFolder();
    EXPECT_EQ(s.meetingRecordingsPath(), (dir / "Meetings").string());
    EXPECT_TRUE(std::filesystem::exists(root() / "recording-storage.json"));

    writeFile(dir / "file.txt", "");
    doubles->fileChooser->answerOpen(dir / "file.txt");
    s.chooseMeetingRecordingsFolder();
    EXPECT_EQ(s.error(), "Choose a writable folder for meeting recordings.");
    EXPECT_EQ(s.meetingRecordingsPath(), (dir / "Meetings").string());

    s.resetMeetingRecordingsFolder();
    EXPECT_EQ(s.meetingRecordingsPath(), defaultFolder);
}

// An encrypted library whose keyring cannot be reached: nothing is reported as saved, the user is told in
// the status and once in a dialog, and the last unsaved document is saved as soon as the keyring is back,
// by the retry on the queue's clock or by the next save.
TEST_F(AppStorePersistence, ChangesThatCannotBeSavedForWantOfTheKeyringWaitAndAreSavedWhenItReturns) {
    for (const bool byNextSave : {false, true}) {
        SCOPED_TRACE(byNextSave ? "saved by the next save" : "saved by the retry");
        store.reset();
        secrets->failLookups(platform::secret_status::kSuccess);
        std::filesystem::remove_all(root());
        storeLibrary(LibraryState{});
        vault().enableEncryption();
        const std::string sealed = readFile(root() / "library.vault");
        AppStore& s = start();

        secrets->failLookups(platform::secret_status::kNotAvailable);
        s.updateLibrary([](LibraryState& library) { library.settings.language = "sv"; });
        EXPECT_TRUE(s.saveLibrary()) << "handed to the writer";
        ASSERT_TRUE(queue.runUntilIdle());
        const std::string failure =
            "Could not save your changes: " +
            LibraryVault::VaultError::message(LibraryVault::VaultError::Case::keyUnavailable);
        EXPECT_EQ(s.error(), failure);
        EXPECT_EQ(s.status(), "Changes not saved: the keyring is unavailable");
        ASSERT_TRUE(s.saveProblem().has_value());
        EXPECT_EQ(s.saveProblem()->rfind(failure, 0), 0u) << *s.saveProblem();
        ASSERT_TRUE(s.unsavedLibrary().has_value());
        EXPECT_EQ(s.unsavedLibrary()->settings.language, "sv");
        EXPECT_EQ(s.lastSavedLibrary(), LibraryState{}) << "no save is reported that did not happen";
        EXPECT_EQ(readFile(root() / "library.vault"), sealed);

        s.setSaveProblem(std::nullopt); // the dialog was closed
        const auto logged = s.errorEvents().size();
        s.updateLibrary([](LibraryState& library) { library.settings.language = "da"; });
        EXPECT_TRUE(s.saveLibrary());
        ASSERT_TRUE(queue.runUntilIdle());
        EXPECT_EQ(s.saveProblem(), std::nullopt) << "the dialog comes on the first failure only";
        EXPECT_EQ(s.unsavedLibrary()->settings.language, "da") << "the last unsaved library is kept";
        s.setStatus("Recording");
        for (int retry = 0; retry < 3; ++retry) {
            queue.advance(AppStore::kSaveRetryInterval);
            ASSERT_TRUE(queue.runUntilIdle());
        }
        EXPECT_EQ(s.errorEvents().size(), logged) << "retries that fail as before add nothing to the log";
        EXPECT_EQ(s.status(), "Recording") << "nor cover the status of other work";
        s.setStatus("Changes not saved: the keyring is unavailable");
        EXPECT_EQ(readFile(root() / "library.vault"), sealed);

        secrets->failLookups(platform::secret_status::kSuccess);
        if (byNextSave) {
            s.updateLibrary([](LibraryState& library) { library.settings.language = "fi"; });
            EXPECT_TRUE(s.saveLibrary());
        } else {
            queue.advance(AppStore::kSaveRetryInterval);
        }
        ASSERT_TRUE(queue.runUntilIdle());
        const std::string expected = byNextSave ? "fi" : "da";
        EXPECT_EQ(s.unsavedLibrary(), std::nullopt);
        EXPECT_EQ(s.lastSavedLibrary().settings.language, expected);
        EXPECT_EQ(savedLibrary().settings.language, expected);
        EXPECT_FALSE(std::filesystem::exists(root() / "library.json")) << "still encrypted";
        EXPECT_EQ(s.status(), "Your changes are saved");

        // Once saved, nothing is retried: a keyring gone again goes unnoticed until the next save.
        const auto loggedWhenSaved = s.errorEvents().size();
        secrets->failLookups(platform::secret_status::kNotAvailable);
        queue.advance(AppStore::kSaveRetryInterval * 3);
        ASSERT_TRUE(queue.runUntilIdle());
        EXPECT_EQ(s.errorEvents().size(), loggedWhenSaved);
        EXPECT_EQ(s.status(), "Your changes are saved");
    }
}

} // namespace
} // namespace vellorquin
