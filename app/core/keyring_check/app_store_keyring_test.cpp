// Runs under testing/with-secret-service: the store over an encrypted library whose key is in a real GNOME
// keyring, which the tests lock and unlock over D-Bus; the keyring's unlock prompts are answered by the
// prompter of testing/keyring_prompter.h, which counts them.
#include "app/core/app_lifecycle.h"
#include "app/core/app_store_fixture.h"
#include "platform/date_text.h"
#include "platform/libsecret_secret_store.h"
#include "testing/eventually.h"
#include "testing/keyring_prompter.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vellorquin {
namespace {

using testing_support::eventually;
using testing_support::KeyringPrompter;

// The keyring, whose lookups from other threads than the holder's wait, once it has answered them, until
// they are released: a test can act while the store's writer has asked it but not yet learnt the answer.
class HeldKeyring final : public platform::SecretStore {
public:
    int lookup(std::string_view service, std::string_view account, std::string& data,
               platform::UnlockPrompt prompt) override {
        const int status = keyring_.lookup(service, account, data, prompt);
        std::unique_lock lock(mutex_);
        if (holding_ && std::this_thread::get_id() != holder_) {
            ++waiting_;
            released_.wait(lock, [this] { return !holding_; });
        }
        return status;
    }
    int store(std::string_view service, std::string_view account, std::string_view data) override {
        return keyring_.store(service, account, data);
    }
    int remove(std::string_view service, std::string_view account) override {
        return keyring_.remove(service, account);
    }
    std::shared_ptr<void> watchUnlocks(std::function<void()> unlocked) override {
        return keyring_.watchUnlocks(std::move(unlocked));
    }
    void stopPrompting() override { keyring_.stopPrompting(); }

    void hold() {
        const std::lock_guard lock(mutex_);
        holding_ = true;
        holder_ = std::this_thread::get_id();
    }
    void release() {
        const std::lock_guard lock(mutex_);
        holding_ = false;
        released_.notify_all();
    }
    // Whether a lookup has been answered and waits.
    bool waiting() {
        const std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

private:
    platform::LibsecretSecretStore keyring_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    std::thread::id holder_;
    int waiting_ = 0;
};

class AppStoreKeyring : public AppStoreFixture {
protected:
    ~AppStoreKeyring() override {
        // A test that failed may have left a save waiting on a prompt, which the store's end would wait for.
        keyring->stopPrompting();
        store.reset();
        if (testing_support::keyringLocked())
            testing_support::unlockKeyring();
        platform::LibsecretSecretStore().remove(KeychainService::kService, LibraryVault::keyAccount(root()));
    }

    // A store over `library`, encrypted under a key in the keyring, which is unlocked until the test locks
    // it.
    AppStore& startEncryptedInKeyring(const LibraryState& library) {
        platform::private_files::createDirectories(root());
        const LibraryVault vault = keyringVault();
        vault.save(library.encoded());
        vault.enableEncryption();
        AppStore::Services keyringServices = services();
        keyringServices.secrets = keyring;
        store = std::make_unique<AppStore>(queue, std::move(keyringServices), options());
        EXPECT_TRUE(queue.runUntilIdle());
        return *store;
    }
    LibraryVault keyringVault() const { return LibraryVault::withKeychain(root(), keyringKeychain); }
    LibraryState onDisk() const { return LibraryState::decode(keyringVault().load().value()); }

    // Changes the text of the first entry and saves it, as an edit in the window does.
    void edit(AppStore& s, const std::string& text) {
        s.updateLibrary([&text](LibraryState& library) {
            library.history.edit(0, [&text](Transcript& entry) { entry.text = text; });
        });
        EXPECT_TRUE(s.saveLibrary());
    }

    static LibraryState oneEntry() {
        Transcript entry;
        entry.date = platform::Date::fromUnixSeconds(1'767'600'000);
        entry.title = "Halvorsen freight";
        entry.raw = entry.text = "Halvorsen freight quotes arrive Thursday.";
        LibraryState library;
        library.history = {entry};
        return library;
    }

    std::shared_ptr<platform::LibsecretSecretStore> keyring =
        std::make_shared<platform::LibsecretSecretStore>();
    KeychainService keyringKeychain{*keyring};
};

// The keyring's prompt comes with what the user does, never with the retries that follow it: a dismissed
// prompt stays dismissed through a minute of retries, the next edit asks once more, and unlocking the keyring
// saves at once, without a prompt and without waiting for the next retry.
TEST_F(AppStoreKeyring, ItsPromptComesOncePerUserActionAndItsUnlockSavesAtOnce) {
    KeyringPrompter prompter;
    AppStore& s = startEncryptedInKeyring(oneEntry());
    testing_support::lockKeyring();

    edit(s, "Halvorsen freight quotes arrive Wednesday.");
    ASSERT_TRUE(queue.runUntilIdle());
    ASSERT_TRUE(s.unsavedLibrary().has_value());
    EXPECT_EQ(s.status(), "Changes not saved: the keyring is unavailable");
    EXPECT_EQ(prompter.shown(), 1);
    EXPECT_EQ(prompter.lastTitle(), "Unlock Login Keyring");
    for (int retry = 0; retry < 6; ++retry) {
        queue.advance(AppStore::kSaveRetryInterval);
        ASSERT_TRUE(queue.runUntilIdle());
    }
    EXPECT_EQ(prompter.shown(), 1) << "the retries never ask";
    ASSERT_TRUE(s.unsavedLibrary().has_value());

    edit(s, "Halvorsen freight quotes arrive Friday.");
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(prompter.shown(), 2) << "the user acted";
    ASSERT_TRUE(s.unsavedLibrary().has_value());

    const auto unlockedAt = queue.now();
    testing_support::unlockKeyring();
    ASSERT_TRUE(eventually([&] {
        queue.runUntilIdle(); // never moves the clock to the next retry
        return !s.unsavedLibrary().has_value();
    }));
    EXPECT_EQ(queue.now(), unlockedAt);
    EXPECT_EQ(prompter.shown(), 2);
    EXPECT_EQ(s.status(), AppStore::kChangesSavedStatus);
    EXPECT_EQ(onDisk().history[0].text, "Halvorsen freight quotes arrive Friday.");
}

// A termination signal (a logout) while the keyring's prompt waits for an answer: the quit no longer waits
// for it, and ends within its deadline saying what it loses, as every quit does.
TEST_F(AppStoreKeyring, AQuitWhileItsPromptIsOpenSaysWhatItLosesWithinItsDeadline) {
    KeyringPrompter prompter(KeyringPrompter::Answer::leaveOpen);
    AppStore& s = startEncryptedInKeyring(oneEntry());
    testing_support::lockKeyring();
    Transcript added;
    added.date = platform::Date::fromUnixSeconds(1'767'700'000);
    added.title = "Marisol wants";
    added.raw = added.text = "Marisol wants spreadsheet reconciled.";
    s.updateLibrary([&](LibraryState& library) { library.history.insert(library.history.begin(), added); });
    ASSERT_TRUE(s.saveLibrary());
    queue.advance({}); // hands the document to the writer, whose key lookup asks
    ASSERT_TRUE(eventually([&prompter] { return prompter.open(); }));

    std::vector<bool> replies;
    AppLifecycle lifecycle(queue, [&replies](bool quit) { replies.push_back(quit); });
    lifecycle.setStore(&s);
    const auto began = queue.now();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), AppLifecycle::Decision::later);
    const bool ended = queue.runUntil([&replies] { return !replies.empty(); });
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(replies, std::vector<bool>{true});
    EXPECT_LT(queue.now() - began, TerminationCoordinator::kDeadline);
    EXPECT_TRUE(prompter.open()) << "left to the user, not dismissed";
    EXPECT_TRUE(testing_support::keyringLocked()) << "the keyring still answers";
    const std::string failure =
        "Could not save your changes: " +
        LibraryVault::VaultError::message(LibraryVault::VaultError::Case::keyUnavailable);
    EXPECT_EQ(said, "Lumaret: " + failure +
                        "\nLumaret: Quitting without your latest changes, which could not be saved. " +
                        failure + "\nLumaret: Not saved, 1 entry of the encrypted library, made " +
                        platform::abbreviatedDateTime(added.date) +
                        " (its text is left out of this log, which is not encrypted)\n");
    EXPECT_EQ(prompter.shown(), 1) << "the quit's last try does not ask";
}

// A quitting program's keyring refuses it the key that "Encrypt library" would store there (storing may ask
// to unlock, and a quit stops the prompts): a quit that lands while the encryption reads a new key from the
// unlocked keyring is said as the quit, never as a locked keyring, and the library stays plain and whole.
TEST_F(AppStoreKeyring, AQuitWhileEncryptionReadsTheKeyIsNotALockedKeyring) {
    platform::private_files::createDirectories(root());
    keyringVault().save(oneEntry().encoded());
    const std::string plain = testing_support::readFile(root() / "library.json");
    const auto held = std::make_shared<HeldKeyring>();
    AppStore::Services keyringServices = services();
    keyringServices.secrets = held;
    store = std::make_unique<AppStore>(queue, std::move(keyringServices), options());
    ASSERT_TRUE(queue.runUntilIdle());
    AppStore& s = *store;

    held->hold();
    s.enableTranscriptEncryption();
    const bool asked = eventually([&held] { return held->waiting(); });
    ::testing::internal::CaptureStderr();
    auto cleanup = platform::spawn(queue, [&s] { return s.prepareForTermination(); });
    while (!s.isTerminating() && queue.runOne()) {
    }
    held->release();
    ASSERT_TRUE(asked) << "the encryption never asked the keyring";
    ASSERT_TRUE(queue.runUntil([&] { return cleanup.isDone(); }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Lumaret: Quitting before the library was encrypted: it stays unencrypted, as it was. Choose "
              "\u201CEncrypt library\u201D again after Lumaret starts.\n");
    std::vector<std::string> files;
    for (const auto& file : std::filesystem::directory_iterator(root()))
        if (file.is_regular_file())
            files.push_back(file.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"library.json"});
    EXPECT_EQ(testing_support::readFile(root() / "library.json"), plain);
    EXPECT_EQ(keyringKeychain.load(LibraryVault::keyAccount(root())), "") << "no key was stored";
}

} // namespace
} // namespace vellorquin
