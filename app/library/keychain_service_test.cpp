#include "app/library/keychain_service.h"
#include "app/library/provider_error.h"
#include "testing/platform/memory_secret_store.h"

#include <functional>
#include <gtest/gtest.h>

namespace vellorquin {
namespace {

namespace status = platform::secret_status;

// The message of the ProviderError thrown by `operation`, or a test failure when it throws nothing.
std::string providerMessage(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const ProviderError& error) {
        return error.what();
    }
    ADD_FAILURE() << "expected a ProviderError";
    return {};
}

class KeychainServiceTest : public ::testing::Test {
protected:
    // The value of the item as the store holds it, under the fixed service name.
    std::optional<std::string> stored(const std::string& account) {
        std::string data;
        if (store.lookup("com.vellorquin.credentials", account, data, platform::UnlockPrompt::allowed) !=
            status::kSuccess)
            return std::nullopt;
        return data;
    }

    platform::MemorySecretStore store;
    KeychainService keychain{store};
};

TEST_F(KeychainServiceTest, AccountNeverSavedLoadsAsEmptyText) {
    EXPECT_EQ(keychain.load("connection-never-saved"), "");
}

TEST_F(KeychainServiceTest, SavedTextsReadBackUnchangedUnderTheServiceName) {
    const std::string cases[] = {"sk-abc123", "ключ-秘密-🔑", "   ", std::string("a\0b", 3)};
    for (const auto& value : cases) {
        keychain.save(value, "account");
        EXPECT_EQ(keychain.load("account"), value);
        EXPECT_EQ(stored("account"), value) << "the UTF-8 bytes are stored as they are";
    }
    EXPECT_EQ(store.itemCount(), 1u) << "each save replaces the value of the one item";
    keychain.save("other", "second-account");
    EXPECT_EQ(keychain.load("account"), std::string("a\0b", 3));
    EXPECT_EQ(keychain.load("second-account"), "other");
}

TEST_F(KeychainServiceTest, SavingTheEmptyTextRemovesTheItem) {
    keychain.save("sk-abc", "account");
    keychain.save("", "account");
    EXPECT_EQ(store.itemCount(), 0u);
    EXPECT_EQ(keychain.load("account"), "");
    EXPECT_NO_THROW(keychain.save("", "account")) << "no item to remove is no failure";
    EXPECT_NO_THROW(keychain.remove("account"));
}

TEST_F(KeychainServiceTest, RemoveDeletesOnlyThatAccount) {
    keychain.save("one", "a");
    keychain.save("two", "b");
    EXPECT_TRUE(keychain.remove("a"));
    EXPECT_EQ(keychain.load("a"), "");
    EXPECT_FALSE(keychain.remove("a")) << "there was none left to remove";
    EXPECT_EQ(keychain.load("b"), "two");
}

TEST_F(KeychainServiceTest, DataThatIsNotUtf8FailsWithStatusZero) {
    const std::string cases[] = {
        "\xFF",             // never valid
        "key\xC0\x80",      // overlong NUL
        "\xED\xA0\x80",     // a surrogate
        "\xE2\x82",         // truncated sequence
        "\xF4\x90\x80\x80", // beyond U+10FFFF
    };
    for (const auto& data : cases) {
        ASSERT_EQ(store.store(KeychainService::kService, "account", data), status::kSuccess);
        EXPECT_EQ(providerMessage([&] { keychain.load("account"); }),
                  "Could not read the API key from keyring (0).");
    }
}

TEST_F(KeychainServiceTest, FailingStatusesAreQuotedInTheMessages) {
    struct Case {
        const char* name;
        std::function<void()> inject;
        std::function<void()> operation;
        std::string message;
    };
    const Case cases[] = {
        {"locked keyring on load", [&] { store.failLookups(status::kInteractionNotAllowed); },
         [&] { keychain.load("account"); }, "Could not read the API key from keyring (-25308)."},
        {"no service on load", [&] { store.failLookups(status::kNotAvailable); },
         [&] { keychain.load("account"); }, "Could not read the API key from keyring (-25291)."},
        {"refused save", [&] { store.failStores(status::kFailed); }, [&] { keychain.save("new", "account"); },
         "Could not save the API key to keyring (-25293)."},
        {"cancelled save", [&] { store.failStores(status::kUserCanceled); },
         [&] { keychain.save("new", "account"); }, "Could not save the API key to keyring (-128)."},
        {"refused remove", [&] { store.failRemoves(status::kFailed); }, [&] { keychain.remove("account"); },
         "Could not remove the API key (-25293)."},
        {"saving the empty text reports the removal",
         [&] { store.failRemoves(status::kInteractionNotAllowed); }, [&] { keychain.save("", "account"); },
         "Could not remove the API key (-25308)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain.save("old", "account");
        c.inject();
        EXPECT_EQ(providerMessage(c.operation), c.message);
        store.failLookups(status::kSuccess);
        store.failStores(status::kSuccess);
        store.failRemoves(status::kSuccess);
        EXPECT_EQ(keychain.load("account"), "old") << "a failed operation leaves the previous value";
    }
}

} // namespace
} // namespace vellorquin
