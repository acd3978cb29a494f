#include "testing/eventually.h"
#include "testing/platform/memory_secret_store.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace platform {
namespace {

TEST(MemorySecretStore, StoresReplacesAndRemovesOneItemPerServiceAndAccount) {
    MemorySecretStore store;
    std::string data;
    EXPECT_EQ(store.lookup("svc", "acct", data, UnlockPrompt::allowed), secret_status::kItemNotFound);
    EXPECT_EQ(store.store("svc", "acct", "one"), secret_status::kSuccess);
    EXPECT_EQ(store.store("svc", "acct", "two"), secret_status::kSuccess);
    EXPECT_EQ(store.itemCount(), 1u);
    EXPECT_EQ(store.lookup("svc", "acct", data, UnlockPrompt::allowed), secret_status::kSuccess);
    EXPECT_EQ(data, "two");
    EXPECT_EQ(store.lookup("other", "acct", data, UnlockPrompt::allowed), secret_status::kItemNotFound);
    EXPECT_EQ(store.remove("svc", "acct"), secret_status::kSuccess);
    EXPECT_EQ(store.remove("svc", "acct"), secret_status::kItemNotFound);
}

TEST(MemorySecretStore, InjectedFailuresAnswerTheirStatus) {
    MemorySecretStore store;
    std::string data;
    store.failLookups(secret_status::kInteractionNotAllowed);
    EXPECT_EQ(store.lookup("s", "a", data, UnlockPrompt::allowed), secret_status::kInteractionNotAllowed);
    store.failLookups(secret_status::kSuccess);
    EXPECT_EQ(store.lookup("s", "a", data, UnlockPrompt::allowed), secret_status::kItemNotFound);
}

// As the desktop's keyring after a quit stopped its prompts (SecretServicePrompts): storing, which may ask,
// is refused; what is stored still reads.
TEST(MemorySecretStore, OnceItsPromptsAreStoppedItRefusesToStore) {
    MemorySecretStore store;
    ASSERT_EQ(store.store("s", "a", "one"), secret_status::kSuccess);
    store.stopPrompting();
    EXPECT_EQ(store.store("s", "a", "two"), secret_status::kUserCanceled);
    EXPECT_EQ(store.store("s", "b", "new"), secret_status::kUserCanceled);
    std::string data;
    EXPECT_EQ(store.lookup("s", "a", data, UnlockPrompt::allowed), secret_status::kSuccess);
    EXPECT_EQ(data, "one");
    EXPECT_EQ(store.itemCount(), 1u);
}

TEST(MemorySecretStore, AHeldLookupOfAnotherThreadReturnsItsAnswerOnceReleased) {
    MemorySecretStore store;
    store.failLookups(secret_status::kNotAvailable);
    store.holdLookups();
    std::string data;
    EXPECT_EQ(store.lookup("s", "a", data, UnlockPrompt::allowed), secret_status::kNotAvailable)
        << "the holder's own are not held";
    std::atomic<int> answered = -1;
    std::thread other([&] {
        std::string theirs;
        answered = store.lookup("s", "a", theirs, UnlockPrompt::allowed);
    });
    const bool held = testing_support::eventually([&] { return store.heldLookups() == 1; });
    store.failLookups(secret_status::kSuccess);
    EXPECT_EQ(answered, -1);
    store.releaseLookups();
    other.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(answered, secret_status::kNotAvailable) << "the answer given when it asked";
    EXPECT_EQ(store.heldLookups(), 0u);
}

} // namespace
} // namespace platform
