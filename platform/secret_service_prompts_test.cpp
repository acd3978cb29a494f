// Runs under testing/with-secret-service: a private D-Bus session with a GNOME keyring, which these tests
// lock, and whose unlock prompts the prompter of testing/keyring_prompter.h answers.
#include "platform/libsecret_secret_store.h"
#include "testing/eventually.h"
#include "testing/keyring_prompter.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace platform {
namespace {

using testing_support::eventually;
using testing_support::KeyringPrompter;
namespace status = secret_status;

constexpr std::string_view kService = "com.vellorquin.credentials";

class SecretServicePrompts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(store.store(kService, "locked", "sk-locked"), status::kSuccess);
        testing_support::lockKeyring();
    }
    void TearDown() override {
        if (testing_support::keyringLocked())
            testing_support::unlockKeyring();
        LibsecretSecretStore().remove(kService, "locked");
    }

    LibsecretSecretStore store;
};

// A lookup that may not ask answers "locked" at once and shows nothing; one that may ask shows the keyring's
// unlock prompt, and its dismissal answers as such, not as an item that is not there.
TEST_F(SecretServicePrompts, OnlyALookupThatMayAskShowsTheUnlockPrompt) {
    KeyringPrompter prompter;
    std::string data;
    EXPECT_EQ(store.lookup(kService, "locked", data, UnlockPrompt::never), status::kInteractionNotAllowed);
    EXPECT_EQ(prompter.shown(), 0);
    EXPECT_EQ(store.lookup(kService, "locked", data, UnlockPrompt::allowed), status::kUserCanceled);
    EXPECT_EQ(prompter.shown(), 1);
    EXPECT_EQ(prompter.lastTitle(), "Unlock Login Keyring");
    EXPECT_EQ(store.lookup(kService, "never-stored", data, UnlockPrompt::allowed), status::kItemNotFound);
    EXPECT_EQ(prompter.shown(), 1) << "nothing locked was found, nothing to unlock";
    EXPECT_TRUE(data.empty());

    testing_support::unlockKeyring();
    EXPECT_EQ(store.lookup(kService, "locked", data, UnlockPrompt::never), status::kSuccess);
    EXPECT_EQ(data, "sk-locked");
    EXPECT_EQ(prompter.shown(), 1);
}

TEST_F(SecretServicePrompts, AWatchHearsTheKeyringUnlock) {
    std::atomic<int> heard{0};
    const std::shared_ptr<void> watch = store.watchUnlocks([&heard] { ++heard; });
    ASSERT_NE(watch, nullptr);
    testing_support::unlockKeyring();
    EXPECT_TRUE(eventually([&heard] { return heard > 0; }));
}

// A quit cannot wait for the user: the lookup waiting on a prompt fails at once, and no later call asks. The
// prompt stays with the user and the keyring goes on (GNOME Keyring 42 aborts when a client dismisses its
// prompt).
TEST_F(SecretServicePrompts, StoppingPromptsEndsTheWaitAndLetsNoLaterCallAsk) {
    KeyringPrompter prompter(KeyringPrompter::Answer::leaveOpen);
    std::future<int> waiting = std::async(std::launch::async, [this] {
        std::string data;
        return store.lookup(kService, "locked", data, UnlockPrompt::allowed);
    });
    ASSERT_TRUE(eventually([&prompter] { return prompter.open(); }));
    store.stopPrompting();
    ASSERT_EQ(waiting.wait_for(testing_support::kHangLimit), std::future_status::ready);
    EXPECT_EQ(waiting.get(), status::kUserCanceled);

    std::string data;
    EXPECT_EQ(store.lookup(kService, "locked", data, UnlockPrompt::allowed), status::kInteractionNotAllowed);
    EXPECT_EQ(store.store(kService, "locked", "sk-other"), status::kUserCanceled);
    EXPECT_EQ(prompter.shown(), 1);
    EXPECT_TRUE(testing_support::keyringLocked()) << "the keyring still answers";
}

} // namespace
} // namespace platform
