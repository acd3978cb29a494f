#include "platform/libsecret_secret_store.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(LibsecretSecretStore, WithoutASecretServiceEveryOperationFailsAsUnavailable) {
    // A bus address that leads nowhere: the store must refuse, never fall back to a file.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumaret-bus", 1);
    LibsecretSecretStore store;
    std::string data;
    for (const UnlockPrompt prompt : {UnlockPrompt::allowed, UnlockPrompt::never})
        EXPECT_EQ(store.lookup("com.vellorquin.credentials", "a", data, prompt),
                  secret_status::kNotAvailable);
    EXPECT_EQ(store.store("com.vellorquin.credentials", "a", "v"), secret_status::kNotAvailable);
    EXPECT_EQ(store.remove("com.vellorquin.credentials", "a"), secret_status::kNotAvailable);
}

} // namespace
} // namespace platform
