#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"
#include "platform/json.h"
#include "platform/user_defaults.h"
#include "testing/failure_message.h"

#include <gtest/gtest.h>
#include <regex>
#include <string_view>
#include <unistd.h>

namespace vellorquin {
namespace {

using testing_support::fileMode;
using testing_support::readFile;
using testing_support::writeFile;

constexpr double kDay = 86'400;

class AppStoreStartup : public AppStoreFixture {
protected:
    std::vector<std::string> libraryFolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root()))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(AppStoreStartup, FirstLaunchCreatesAPrivateFolderAndShowsTheGuide) {
    AppStore::Options first = options();
    first.root = dir / "not" / "yet" / "there";
    AppStore& s = start(first);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "not" / "yet" / "there"));
    EXPECT_EQ(fileMode(dir / "not" / "yet" / "there"), 0700u);
    EXPECT_FALSE(s.error().has_value());
    EXPECT_TRUE(s.errorEvents().empty());
    EXPECT_EQ(s.library(), LibraryState{});
    EXPECT_TRUE(s.showingWelcome());
    EXPECT_TRUE(s.libraryWritable());
    EXPECT_FALSE(std::filesystem::exists(dir / "not" / "yet" / "there" / "library.json"))
        << "nothing is saved";
    EXPECT_EQ(s.meetingRecordingsPath(), (dir / "not" / "yet" / "there" / "Recordings").string());
    EXPECT_EQ(doubles->diarizationModels->directory(),
              dir / "not" / "yet" / "there" / "Models" / "Diarization");
    EXPECT_EQ(doubles->configSync->stateDirectory, dir / "not" / "yet" / "there" / "SyncState");
    EXPECT_TRUE(s.persist(s.library()));
}

TEST_F(AppStoreStartup, TheGuideIsShownOnlyOnAWritableDesktopLaunchThatHasNotCompletedIt) {
    struct Case {
        const char* name;
        bool startDesktop;
        bool completed;
        bool writable;
        bool showing;
    } cases[] = {
        {"first desktop launch", true, false, true, true},
        {"guide completed", true, true, true, false},
        {"without desktop integration", false, false, true, false},
        {"library protected", true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset();
        std::filesystem::remove_all(root());
        platform::UserDefaults defaults;
        if (c.completed)
            defaults.set("didCompleteWelcomeGuideV1", true);
        else
            defaults.remove("didCompleteWelcomeGuideV1");
        if (!c.writable) {
            writeFile(root(), "a file where the library folder belongs");
        }
        AppStore::Options o = options();
        o.startDesktop = c.startDesktop;
        EXPECT_EQ(start(o).showingWelcome(), c.showing);
        std::filesystem::remove_all(root());
    }
}

TEST_F(AppStoreStartup, OpensTheSavedPlainLibrary) {
    LibraryState saved;
    saved.settings.language = "fr";
    saved.vocabulary.push_back({platform::Uuid::random(), "Lumaret", ""});
    storeLibrary(saved);
    AppStore& s = start();
    EXPECT_EQ(s.library(), saved);
    EXPECT_EQ(s.lastSavedLibrary(), saved);
    EXPECT_FALSE(s.transcriptEncryptionEnabled());
    EXPECT_FALSE(s.error().has_value());
}

TEST_F(AppStoreStartup, OpensTheEncryptedLibraryAndPublishesTheVaultState) {
    LibraryState saved;
    saved.settings.language = "nl";
    storeLibrary(saved);
    vault().enableEncryption();
    AppStore& s = start();
    EXPECT_EQ(s.library(), saved);
    EXPECT_TRUE(s.transcriptEncryptionEnabled());
    EXPECT_FALSE(s.hasPlaintextLibraryCopy());
    EXPECT_FALSE(s.vaultWarning().has_value());
}

TEST_F(AppStoreStartup, RemovesWhatInterruptedWritesLeftBehind) {
    LibraryState saved;
    saved.settings.language = "sv";
    storeLibrary(saved);
    vault().enableEncryption();
    // An enabling cut short before it removed the plaintext, and a save cut short before its rename.
    writeFile(root() / "library.json", saved.encoded());
    std::filesystem::permissions(root() / "library.json",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    writeFile(root() / (".library-vault-" + platform::Uuid::random().string()), saved.encoded());

    AppStore& s = start();
    EXPECT_EQ(libraryFolderEntries(), std::vector<std::string>{"library.vault"});
    EXPECT_EQ(s.library(), saved);
    EXPECT_TRUE(s.transcriptEncryptionEnabled());
    EXPECT_FALSE(s.hasPlaintextLibraryCopy());
    EXPECT_FALSE(s.vaultWarning().has_value());
    EXPECT_FALSE(s.error().has_value());
}

TEST_F(AppStoreStartup, AnUnreadablePlainLibraryIsMovedAsideAndANewOneIsReady) {
    std::filesystem::create_directories(root());
    writeFile(root() / "library.json", "{ this is not json");
    AppStore& s = start();

    const auto names = libraryFolderEntries();
    const std::regex backupName(
        "library-unreadable-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json");
    const auto backup = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
        return std::regex_match(name, backupName);
    });
    ASSERT_NE(backup, names.end());
    EXPECT_FALSE(std::filesystem::exists(root() / "library.json"));
    EXPECT_EQ(readFile(root() / *backup), "{ this is not json");
    EXPECT_EQ(fileMode(root() / *backup), 0600u);
    const std::string said = "Your library could not be read. Its original contents are preserved at " +
                             (root() / *backup).string() +
                             ". A new library is ready. What could not be read: The data is not valid JSON (";
    ASSERT_TRUE(s.error());
    EXPECT_EQ(s.error()->substr(0, said.size()), said);
    EXPECT_EQ(s.libraryProblem(), s.error()) << "shown in a dialog at start-up, not only on the Errors page";
    ASSERT_EQ(s.errorEvents().size(), 1u);
    EXPECT_TRUE(s.libraryWritable());
    EXPECT_EQ(s.library(), LibraryState{});

    ASSERT_TRUE(s.persist(s.library()));
    EXPECT_EQ(savedLibrary(), LibraryState{}) << "the next save writes a new library from memory";
    EXPECT_EQ(readFile(root() / *backup), "{ this is not json");
}

// One value of the wrong type sets the whole library aside: the user learns which one, and where the file
// went, before working on.
TEST_F(AppStoreStartup, OneWrongValueIsNamedWithItsPlace) {
    std::filesystem::create_directories(root());
    platform::Json document = platform::parseJson(LibraryState{}.encoded());
    document["settings"]["retentionDays"] = "thirty";
    writeFile(root() / "library.json", platform::writeJson(document));
    AppStore& s = start();
    ASSERT_TRUE(s.libraryProblem());
    EXPECT_NE(s.libraryProblem()->find(". A new library is ready. What could not be read: Invalid value at "
                                       "settings.retentionDays"),
              std::string::npos)
        << *s.libraryProblem();
    EXPECT_EQ(s.error(), s.libraryProblem());
    s.setLibraryProblem(std::nullopt); // the dialog was closed
    EXPECT_EQ(s.errorEvents().size(), 1u) << "the log keeps it";
}

TEST_F(AppStoreStartup, ALibraryThatCannotBeBackedUpDisablesSaving) {
    // The vault reads another folder than the library folder, so the move of "library.json" fails.
    std::filesystem::create_directories(dir / "elsewhere");
    writeFile(dir / "elsewhere" / "library.json", "[1, 2");
    AppStore::Options o = options();
    o.libraryVault = LibraryVault::withKeychain(dir / "elsewhere", keychain);
    AppStore& s = start(o);
    EXPECT_EQ(s.error(),
              "Your library could not be read or backed up. Saving is disabled to protect the existing "
              "file at " +
                  (root() / "library.json").string() + ". What could not be read: " +
                  testing_support::failureMessage([] { platform::parseJson("[1, 2"); }));
    EXPECT_EQ(s.libraryProblem(), s.error());
    EXPECT_FALSE(s.libraryWritable());
    EXPECT_FALSE(s.showingWelcome());
    EXPECT_EQ(readFile(dir / "elsewhere" / "library.json"), "[1, 2");
    EXPECT_FALSE(s.persist(s.library()));
    EXPECT_EQ(readFile(dir / "elsewhere" / "library.json"), "[1, 2");
}

TEST_F(AppStoreStartup, AnEncryptedLibraryThatDoesNotDecodeIsNeverTouched) {
    storeLibrary(LibraryState{});
    vault().enableEncryption();
    vault().save("{\"modes\": 7}"); // decrypts, but is not a library
    const std::string sealed = readFile(root() / "library.vault");
    AppStore& s = start();
    EXPECT_EQ(s.error(),
              "Could not open your library: The encrypted library could not be read. It has not been "
              "reset or replaced.");
    EXPECT_EQ(s.libraryProblem(), s.error());
    EXPECT_FALSE(s.libraryWritable());
    EXPECT_EQ(s.library(), LibraryState{});
    EXPECT_EQ(libraryFolderEntries(), std::vector<std::string>{"library.vault"});
    EXPECT_FALSE(s.persist(s.library()));
    EXPECT_EQ(readFile(root() / "library.vault"), sealed);
}

TEST_F(AppStoreStartup, ProblemsOpeningTheFolderOrTheVaultDisableSaving) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string message; // empty: only the prefix is known
    } cases[] = {
        {"the folder path names a file", [&] { writeFile(root(), "not a folder"); }, ""},
        {"the folder is a link to a folder",
         [&] {
             std::filesystem::create_directories(dir / "real");
             std::filesystem::create_directory_symlink(dir / "real", root());
         },
         "Could not open your library: The library location must be a real directory."},
        {"the vault's key is gone",
         [&] {
             storeLibrary(LibraryState{});
             vault().enableEncryption();
             keychain.remove(LibraryVault::keyAccount(root()));
         },
         "Could not open your library: " +
             LibraryVault::VaultError::message(LibraryVault::VaultError::Case::keyUnavailable)},
        {"the folder belongs to another user",
         [&] {
             storeLibrary(LibraryState{});
             ASSERT_EQ(::chown(root().c_str(), 65534, 65534), 0);
         },
         "Could not open your library: The library location must be a real directory owned by this user."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == std::string_view("the folder belongs to another user") && ::geteuid() != 0)
            continue; // only the superuser gives a folder away
        store.reset();
        std::filesystem::remove_all(root());
        std::filesystem::remove_all(dir / "real");
        c.prepare();
        AppStore& s = start();
        ASSERT_TRUE(s.error().has_value());
        if (c.message.empty())
            EXPECT_EQ(s.error()->rfind("Could not open your library: ", 0), 0u) << *s.error();
        else
            EXPECT_EQ(*s.error(), c.message);
        EXPECT_FALSE(s.libraryWritable());
        EXPECT_EQ(s.library(), LibraryState{});
        // What each refused save says names the cause the start found, and advises the keyring only for it.
        const std::string cause = *s.error();
        EXPECT_FALSE(s.persist(s.library()));
        const std::string refused = s.errorEvents().back().message;
        EXPECT_EQ(refused, "Saving is disabled to protect the existing library. " + cause +
                               " Reopen Lumaret once that is mended.");
        EXPECT_EQ(refused.find("keyring") != std::string::npos, cause.find("keyring") != std::string::npos)
            << refused;
    }
}

TEST_F(AppStoreStartup, CompletesTheSettingsWithTheLocalInstallationWithoutSaving) {
    std::filesystem::create_directories(dir / "resources" / "bin");
    std::filesystem::create_directories(dir / "resources" / "Models");
    writeFile(dir / "resources" / "bin" / "whisper-cli", "#!/bin/sh\n");
    std::filesystem::permissions(dir / "resources" / "bin" / "whisper-cli",
                                 std::filesystem::perms::owner_all);
    writeFile(dir / "resources" / "Models" / "ggml-medium.bin", "model");
    storeLibrary(LibraryState{});
    AppStore& s = start();
    EXPECT_EQ(s.library().settings.localExecutable, (dir / "resources" / "bin" / "whisper-cli").string());
    EXPECT_EQ(s.library().settings.localModel, (dir / "resources" / "Models" / "ggml-medium.bin").string());
    EXPECT_EQ(s.lastSavedLibrary(), s.library());
    EXPECT_EQ(savedLibrary(), LibraryState{}) << "the detected values reach the file with the next save";
}

TEST_F(AppStoreStartup, WarmsTheResidentRecogniserWhenTheSettingsAskForIt) {
    LibraryState saved;
    saved.settings.localModel = installResidentRecogniser();
    saved.settings.language = "it";
    storeLibrary(saved);
    AppStore& s = start();
    ASSERT_TRUE(queue.runUntil([&] {
        return !doubles->modelReadinessOverlay->updates.empty() &&
               doubles->modelReadinessOverlay->updates.back().ready;
    }));
    ASSERT_EQ(doubles->workers.made().size(), 1u);
    EXPECT_EQ(doubles->workers.made()[0].model, saved.settings.localModel);
    EXPECT_EQ(doubles->workers.made()[0].language, "it");
    EXPECT_EQ(doubles->modelReadinessOverlay->updates.back().message,
              "Local Whisper ready · model resident in memory");
    EXPECT_TRUE(s.localWarmTask().isValid());
}

TEST_F(AppStoreStartup, WithoutDesktopIntegrationNothingIsWarmedOrShown) {
    LibraryState saved;
    saved.settings.localModel = installResidentRecogniser();
    storeLibrary(saved);
    AppStore::Options o = options();
    o.startDesktop = false;
    start(o);
    queue.runUntilIdle();
    EXPECT_TRUE(doubles->workers.made().empty());
    EXPECT_TRUE(doubles->modelReadinessOverlay->updates.empty());
    EXPECT_EQ(doubles->localWhisper->state(), LocalWhisperLiveService::kNotLoaded) << "not even released";
}

TEST_F(AppStoreStartup, PrunesExpiredRetainedAudio) {
    std::filesystem::create_directories(root() / "Recordings");
    const auto old = root() / "Recordings" / "old.wav";
    writeFile(old, "RIFF");
    LibraryState saved;
    Transcript entry;
    entry.date = platform::Date::now().adding(-40 * kDay);
    entry.raw = "hello";
    entry.text = "Hello.";
    entry.audioPath = old.string();
    saved.history.push_back(entry);
    storeLibrary(saved);

    AppStore& s = start();
    EXPECT_FALSE(s.library().history[0].audioPath.has_value());
    EXPECT_FALSE(savedLibrary().history[0].audioPath.has_value());
    EXPECT_FALSE(std::filesystem::exists(old));
}

TEST_F(AppStoreStartup, LoadsTheKeysOnlyWhenAskedTo) {
    keychain.save("sk-speech",
                  ModeProviderRouting::defaultSpeechKeychainAccount(AppSettings{}.speechEndpoint));
    keychain.save("sk-rewrite",
                  ModeProviderRouting::defaultRewriteKeychainAccount(AppSettings{}.rewriteEndpoint));
    AppStore::Options without = options();
    without.loadCredentials = false;
    AppStore& first = start(without);
    EXPECT_EQ(first.speechKey(), "");
    EXPECT_EQ(first.speechCredentialAccount(), "");

    AppStore& second = start();
    EXPECT_EQ(second.speechKey(), "sk-speech");
    EXPECT_EQ(second.rewriteKey(), "sk-rewrite");
}

} // namespace
} // namespace vellorquin
