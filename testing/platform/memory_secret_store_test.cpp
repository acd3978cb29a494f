#include "testing/platform/memory_secret_store.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(MemorySecretStore, StoresReplacesAndRemovesOneItemPerServiceAndAccount) {
    MemorySecretStore store;
    std::string data;
    EXPECT_EQ(store.lookup("svc", "acct", data), secret_status::kItemNotFound);
    EXPECT_EQ(store.store("svc", "acct", "one"), secret_status::kSuccess);
    EXPECT_EQ(store.store("svc", "acct", "two"), secret_status::kSuccess);
    EXPECT_EQ(store.itemCount(), 1u);
    EXPECT_EQ(store.lookup("svc", "acct", data), secret_status::kSuccess);
    EXPECT_EQ(data, "two");
    EXPECT_EQ(store.lookup("other", "acct", data), secret_status::kItemNotFound);
    EXPECT_EQ(store.remove("svc", "acct"), secret_status::kSuccess);
    EXPECT_EQ(store.remove("svc", "acct"), secret_status::kItemNotFound);
}

TEST(MemorySecretStore, InjectedFailuresAnswerTheirStatus) {
    MemorySecretStore store;
    std::string data;
    store.failLookups(secret_status::kInteractionNotAllowed);
    EXPECT_EQ(store.lookup("s", "a", data), secret_status::kInteractionNotAllowed);
    store.failLookups(secret_status::kSuccess);
    EXPECT_EQ(store.lookup("s", "a", data), secret_status::kItemNotFound);
}

} // namespace
} // namespace platform
