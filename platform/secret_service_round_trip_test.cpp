// Runs under testing/with-secret-service: a private D-Bus session with an unlocked GNOME keyring.
#include "platform/libsecret_secret_store.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SecretService, StoresReadsReplacesAndRemovesAnItem) {
    LibsecretSecretStore store;
    const std::string service = "com.vellorquin.credentials";
    std::string data;
    ASSERT_EQ(store.lookup(service, "round-trip", data, UnlockPrompt::allowed), secret_status::kItemNotFound);
    ASSERT_EQ(store.store(service, "round-trip", "sk-test-ключ"), secret_status::kSuccess);
    ASSERT_EQ(store.lookup(service, "round-trip", data, UnlockPrompt::allowed), secret_status::kSuccess);
    EXPECT_EQ(data, "sk-test-ключ");
    ASSERT_EQ(store.store(service, "round-trip", std::string("\xFF\x00\x01", 3)), secret_status::kSuccess);
    ASSERT_EQ(store.lookup(service, "round-trip", data, UnlockPrompt::allowed), secret_status::kSuccess);
    EXPECT_EQ(data, std::string("\xFF\x00\x01", 3)) << "values are bytes, read back unchanged";
    EXPECT_EQ(store.lookup(service, "another-account", data, UnlockPrompt::allowed),
              secret_status::kItemNotFound);
    EXPECT_EQ(store.remove(service, "round-trip"), secret_status::kSuccess);
    EXPECT_EQ(store.lookup(service, "round-trip", data, UnlockPrompt::allowed), secret_status::kItemNotFound);
    EXPECT_EQ(store.remove(service, "round-trip"), secret_status::kItemNotFound);
}

} // namespace
} // namespace platform
