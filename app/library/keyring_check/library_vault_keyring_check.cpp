// Runs under testing/with-secret-service: a private D-Bus session with an unlocked GNOME keyring.
#include "app/library/keychain_service.h"
#include "app/library/library_vault.h"
#include "platform/crypto.h"
#include "platform/libsecret_secret_store.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vellorquin {
namespace {

TEST(LibraryVaultKeyring, EncryptsAPlainLibraryWithAKeyKeptInTheKeyring) {
    testing_support::TempDir dir;
    const auto root = dir / "Library";
    platform::LibsecretSecretStore store;
    const KeychainService keychain(store);
    const std::string account = LibraryVault::keyAccount(root);
    ASSERT_EQ(keychain.load(account), "");

    const std::string document = R"({"history":[{"text":"grüße"}]})";
    const LibraryVault vault = LibraryVault::withKeychain(root, keychain);
    vault.save(document);
    vault.enableEncryption();
    EXPECT_FALSE(std::filesystem::exists(root / "library.json"));
    EXPECT_TRUE(std::filesystem::exists(root / "library.vault"));
    EXPECT_EQ(vault.load(), document);

    const std::string keyText = keychain.load(account);
    EXPECT_EQ(keyText.size(), 44u);
    EXPECT_EQ(platform::crypto::base64Decode(keyText).value_or("").size(), 32u);

    // A fresh store and vault, as at the next start, find the same key.
    platform::LibsecretSecretStore nextStore;
    const KeychainService nextKeychain(nextStore);
    EXPECT_EQ(LibraryVault::withKeychain(root, nextKeychain).load(), document);

    keychain.remove(account);
    EXPECT_THROW(vault.load(), LibraryVault::VaultError);
}

} // namespace
} // namespace vellorquin
