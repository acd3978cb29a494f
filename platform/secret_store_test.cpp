#include "platform/secret_store.h"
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

TEST(LibsecretSecretStore, WithoutASecretServiceEveryOperationFailsAsUnavailable) {
    // A bus address that leads nowhere: the store must refuse, never fall back to a file.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumaret-bus", 1);
    LibsecretSecretStore store;
    std::string data;
    EXPECT_EQ(store.lookup("com.vellorquin.credentials", "a", data), secret_status::kNotAvailable);
    EXPECT_EQ(store.store("com.vellorquin.credentials", "a", "v"), secret_status::kNotAvailable);
    EXPECT_EQ(store.remove("com.vellorquin.credentials", "a"), secret_status::kNotAvailable);
}

} // namespace
} // namespace platform
