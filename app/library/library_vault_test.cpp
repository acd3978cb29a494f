#include "app/library/keychain_service.h"
#include "app/library/library_vault.h"
#include "app/library/vault_writer/library_vault_writer.h"
#include "platform/crypto.h"
#include "platform/secret_store.h"
#include "platform/subprocess.h"
#include "platform/uuid.h"
#include "testing/build_paths.h"
#include "testing/file_size_limit.h"
#include "testing/killed_at_call.h"
#include "testing/platform/memory_secret_store.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <ostream>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vellorquin {

// Failures print as their messages.
void PrintTo(LibraryVault::VaultError::Case errorCase, std::ostream* out) {
    *out << LibraryVault::VaultError::message(errorCase);
}

namespace {

namespace crypto = platform::crypto;
using Case = LibraryVault::VaultError::Case;
using std::filesystem::path;
using testing_support::fileMode;
using testing_support::FileSizeLimit;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr std::string_view kDocument = R"({"history":[],"settings":{"language":"en"}})";
constexpr uid_t kForeignUser = 4242;

// The case of the VaultError that `operation` throws; nothing when it succeeds. Any other exception escapes
// and fails the test.
std::optional<Case> errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const LibraryVault::VaultError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

std::vector<std::string> entries(const path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder)))
        return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

bool hasTemporaryFile(const path& folder) {
    const auto names = entries(folder);
    return std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.starts_with(LibraryVault::kTemporaryPrefix);
    });
}

std::string flipped(std::string bytes, std::size_t index) {
    bytes[index] = static_cast<char>(bytes[index] ^ 0x01);
    return bytes;
}

// One library folder with its own keyring, created afresh for every case.
struct Library {
    TempDir dir;
    path root = dir / "Library";
    platform::MemorySecretStore store;
    KeychainService keychain{store};
    LibraryVault vault = LibraryVault::withKeychain(root, keychain);

    path json() const { return root / "library.json"; }
    path vaultFile() const { return root / "library.vault"; }
    std::string account() const { return LibraryVault::keyAccount(root); }

    void storeKeyText(const std::string& text) const { keychain.save(text, account()); }
    std::string keyText() const { return keychain.load(account()); }
    std::string key() const { return crypto::base64Decode(keyText()).value(); }

    void makePlain(std::string_view document = kDocument) const { vault.save(document); }
    void makeEncrypted(std::string_view document = kDocument) const {
        vault.save(document);
        vault.enableEncryption();
    }
    std::optional<Case> loadError() const {
        return errorOf([&] { vault.load(); });
    }
    std::optional<Case> saveError(std::string_view document = "new") const {
        return errorOf([&] { vault.save(document); });
    }
    std::optional<Case> enableError() const {
        return errorOf([&] { vault.enableEncryption(); });
    }
};

// A vault whose key lives in this object, with callbacks a test may replace.
struct CallbackKeys {
    std::optional<std::string> key;
    int saves = 0;
    LibraryVault::LoadKey load = [this](platform::UnlockPrompt) { return key; };
    LibraryVault::SaveKey save = [this](const std::string& newKey) {
        ++saves;
        key = newKey;
    };
    LibraryVault vaultAt(const path& root) {
        return LibraryVault(
            root, [this](platform::UnlockPrompt prompt) { return load(prompt); },
            [this](const std::string& k) { save(k); });
    }
};

TEST(LibraryVaultError, CarriesItsMessageAndComparesByCase) {
    const std::pair<Case, std::string> cases[] = {
        {Case::keyUnavailable,
         "The library encryption key is unavailable. Unlock this computer's keyring; an "
         "existing encrypted library will not be reset."},
        {Case::authenticationFailed,
         "The encrypted library could not be authenticated. Its contents have not been replaced."},
        {Case::invalidEnvelope,
         "The encrypted library format is invalid or unsupported. Its contents have not been replaced."},
        {Case::unsafeFile,
         "The library location must contain private regular files owned by this user, without links."},
        {Case::storageUnavailable,
         "The library could not be safely read or written. Existing library data has been preserved."},
        {Case::tooLarge,
         "The library exceeds the supported storage size. Existing library data has been preserved."},
        {Case::noLibrary, "Save the library before enabling encryption."},
        {Case::cleanupFailed,
         "The encrypted library is ready, but the previous plaintext library could not be removed."},
        {Case::plaintextConflict,
         "Both encrypted and plaintext libraries exist with different contents. The "
         "encrypted library is authoritative; both files have been preserved for review."},
    };
    for (const auto& [errorCase, message] : cases) {
        const LibraryVault::VaultError error(errorCase);
        const Error& base = error;
        EXPECT_EQ(base.what(), message);
        EXPECT_EQ(error.errorCase(), errorCase);
        EXPECT_EQ(error, LibraryVault::VaultError(errorCase));
    }
    EXPECT_FALSE(LibraryVault::VaultError(Case::tooLarge) == LibraryVault::VaultError(Case::noLibrary));
}

TEST(LibraryVault, EachDiskStateLoadsSavesAndEnablesEncryptionAsDocumented) {
    const std::string plain = "plain document";
    const std::string sealed = "sealed document";
    struct State {
        const char* name;
        std::function<void(Library&)> make;
        std::optional<std::string> loads;
        std::vector<std::string> filesAfterSave;
        std::optional<Case> enableFails;
        std::vector<std::string> filesAfterEnable;
    };
    const State states[] = {
        {"no folder", [](Library&) {}, std::nullopt, {"library.json"}, Case::noLibrary, {}},
        {"empty folder",
         [](Library& l) { std::filesystem::create_directory(l.root); },
         std::nullopt,
         {"library.json"},
         Case::noLibrary,
         {}},
        {"library.json only",
         [&](Library& l) { l.makePlain(plain); },
         plain,
         {"library.json"},
         std::nullopt,
         {"library.vault"}},
        {"library.vault only",
         [&](Library& l) { l.makeEncrypted(sealed); },
         sealed,
         {"library.vault"},
         std::nullopt,
         {"library.vault"}},
        {"both files, same content",
         [&](Library& l) {
             l.makeEncrypted(sealed);
             writeFile(l.json(), sealed);
         },
         sealed,
         {"library.json", "library.vault"},
         std::nullopt,
         {"library.vault"}},
        {"both files, different content",
         [&](Library& l) {
             l.makeEncrypted(sealed);
             writeFile(l.json(), plain);
         },
         sealed,
         {"library.json", "library.vault"},
         Case::plaintextConflict,
         {"library.json", "library.vault"}},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        {
            Library l;
            state.make(l);
            EXPECT_EQ(l.vault.load(), state.loads);
            EXPECT_EQ(std::filesystem::exists(l.root), state.name != std::string("no folder"))
                << "loading creates nothing";
        }
        {
            Library l;
            state.make(l);
            const bool hadJson = std::filesystem::exists(l.json());
            const std::string jsonBefore = hadJson ? readFile(l.json()) : "";
            l.vault.save("saved document");
            EXPECT_EQ(entries(l.root), state.filesAfterSave);
            EXPECT_EQ(l.vault.load(), "saved document");
            if (state.loads == sealed && hadJson) {
                EXPECT_EQ(readFile(l.json()), jsonBefore)
                    << "a plaintext copy beside the vault is not touched";
            }
        }
        {
            Library l;
            state.make(l);
            const bool hadVault = std::filesystem::exists(l.vaultFile());
            const std::string vaultBefore = hadVault ? readFile(l.vaultFile()) : "";
            const std::string keyBefore = l.keyText();
            EXPECT_EQ(l.enableError(), state.enableFails);
            EXPECT_EQ(entries(l.root), state.filesAfterEnable);
            EXPECT_EQ(l.vault.load(), state.loads) << "the document is unchanged";
            if (hadVault) {
                EXPECT_EQ(readFile(l.vaultFile()), vaultBefore) << "an existing vault is never rewritten";
                EXPECT_EQ(l.keyText(), keyBefore);
            }
            if (state.enableFails == Case::plaintextConflict) {
                EXPECT_EQ(readFile(l.json()), plain);
            }
        }
    }
}

TEST(LibraryVault, KeepsTheFolderAndItsFilesPrivate) {
    Library l;
    const path nested = l.dir / "missing/parents/Library";
    LibraryVault deep = LibraryVault::withKeychain(nested, l.keychain);
    deep.save(kDocument);
    EXPECT_EQ(fileMode(l.dir / "missing"), 0700u);
    EXPECT_EQ(fileMode(nested), 0700u);
    EXPECT_EQ(fileMode(nested / "library.json"), 0600u);

    std::filesystem::create_directory(l.root);
    writeFile(l.json(), kDocument);
    ::chmod(l.root.c_str(), 0755);
    ::chmod(l.json().c_str(), 0644);
    EXPECT_EQ(l.vault.load(), kDocument);
    EXPECT_EQ(fileMode(l.root), 0700u) << "reading forces the folder to 0700";
    EXPECT_EQ(fileMode(l.json()), 0600u) << "reading forces the file to 0600";

    l.vault.enableEncryption();
    EXPECT_EQ(fileMode(l.vaultFile()), 0600u);
    ::chmod(l.vaultFile().c_str(), 0640);
    l.vault.save("next");
    EXPECT_EQ(fileMode(l.vaultFile()), 0600u);
}

TEST(LibraryVault, EmptyFolderLoadsAsNoLibraryAndBecomesPrivate) {
    Library l;
    std::filesystem::create_directory(l.root);
    ::chmod(l.root.c_str(), 0775);
    EXPECT_EQ(l.vault.load(), std::nullopt);
    EXPECT_EQ(fileMode(l.root), 0700u);
    EXPECT_TRUE(entries(l.root).empty());
}

TEST(LibraryVault, VaultHoldsHeaderThenTheSealedBoxBoundToTheHeader) {
    Library l;
    l.makeEncrypted(kDocument);
    const std::string bytes = readFile(l.vaultFile());
    ASSERT_EQ(bytes.size(), kDocument.size() + 45);
    EXPECT_EQ(bytes.substr(0, 17), std::string("VellorquinVault\0\x01", 17));

    const std::string keyText = l.keyText();
    EXPECT_EQ(keyText.size(), 44u);
    EXPECT_EQ(keyText.back(), '=');
    const std::string key = l.key();
    EXPECT_EQ(crypto::aesGcmOpen(key, bytes.substr(17), bytes.substr(0, 17)), std::string(kDocument));
    EXPECT_EQ(crypto::aesGcmOpen(key, bytes.substr(17), ""), std::nullopt)
        << "the header is the associated data";
}

TEST(LibraryVault, KeyAccountFollowsTheStandardizedFolderPath) {
    Library l;
    const std::string expected =
        "storage-encryption-key-v1-" + crypto::sha256Hex(l.dir.path().string() + "/Library");
    EXPECT_EQ(l.account(), expected);
    EXPECT_EQ(LibraryVault::keyAccount(l.dir / "x/../Library/./"), expected);
    EXPECT_NE(LibraryVault::keyAccount(l.dir / "Other"), expected);

    l.makeEncrypted();
    const LibraryVault samePlace = LibraryVault::withKeychain(l.dir / "x/../Library/.", l.keychain);
    EXPECT_EQ(samePlace.root(), l.dir.path() / "Library");
    EXPECT_EQ(samePlace.load(), kDocument) << "the same folder finds the same key";
}

TEST(LibraryVault, EverySaveUsesAFreshNonce) {
    Library l;
    l.makeEncrypted();
    l.vault.save(kDocument);
    const std::string first = readFile(l.vaultFile());
    l.vault.save(kDocument);
    const std::string second = readFile(l.vaultFile());
    EXPECT_NE(first, second);
    EXPECT_EQ(l.vault.load(), kDocument);
    writeFile(l.vaultFile(), first);
    EXPECT_EQ(l.vault.load(), kDocument);
}

TEST(LibraryVault, VaultEnvelopeLengthsAndVersion) {
    Library l;
    l.makeEncrypted();
    const std::string key = l.key();
    const std::string header(LibraryVault::kHeader);
    const std::string empty = header + crypto::aesGcmSeal(key, "", header);
    std::string version2 = header;
    version2[16] = 0x02;
    struct VaultCase {
        const char* name;
        std::string bytes;
        std::optional<Case> fails;
    };
    const VaultCase cases[] = {
        {"45 bytes with a valid tag hold the empty document", empty, std::nullopt},
        {"44 bytes", empty.substr(0, 44), Case::invalidEnvelope},
        {"no bytes", "", Case::invalidEnvelope},
        {"format version 2, sealed with its own header",
         version2 + crypto::aesGcmSeal(key, kDocument, version2), Case::invalidEnvelope},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(l.vaultFile(), c.bytes);
        EXPECT_EQ(l.loadError(), c.fails);
        if (!c.fails) {
            EXPECT_EQ(l.vault.load(), "");
        }
    }
    writeFile(l.vaultFile(), empty);
    l.vault.save("");
    EXPECT_EQ(std::filesystem::file_size(l.vaultFile()), 45u);
    EXPECT_EQ(l.vault.load(), "");
}

TEST(LibraryVault, AnyAlteredByteIsRefusedAndNeverOverwritten) {
    Library l;
    l.makeEncrypted("sixteen byte doc");
    const std::string original = readFile(l.vaultFile());
    ASSERT_EQ(original.size(), 61u);
    for (std::size_t i = 0; i < original.size(); ++i) {
        SCOPED_TRACE("byte " + std::to_string(i));
        const std::string tampered = flipped(original, i);
        const Case expected = i < 17 ? Case::invalidEnvelope : Case::authenticationFailed;
        writeFile(l.vaultFile(), tampered);
        // As the next run of the program finds it.
        const LibraryVault nextRun = LibraryVault::withKeychain(l.root, l.keychain);
        EXPECT_EQ(errorOf([&] { nextRun.load(); }), expected);
        EXPECT_EQ(errorOf([&] { nextRun.save("new"); }), expected);
        EXPECT_EQ(errorOf([&] { nextRun.enableEncryption(); }), expected);
        EXPECT_EQ(readFile(l.vaultFile()), tampered);
        // The vault that wrote the original tells any other nonce, tag or size apart without opening it. A
        // byte changed inside the ciphertext of its own vault is only found by reading the vault.
        const bool sameShape = i >= 29 && i < original.size() - 16;
        EXPECT_EQ(l.loadError(), expected);
        if (!sameShape) {
            EXPECT_EQ(l.saveError(), expected);
            EXPECT_EQ(readFile(l.vaultFile()), tampered);
        }
        EXPECT_EQ(l.enableError(), expected);
        writeFile(l.vaultFile(), original);
    }
    EXPECT_FALSE(hasTemporaryFile(l.root));
}

TEST(LibraryVault, ALargeVaultLoadsWholeAndAnyAlteredPartOfItIsRefused) {
    // Several megabytes: the vault is read and opened in many pieces, one after the other.
    std::string document;
    for (int n = 0; document.size() < (std::size_t{5} << 20) + 12'345; ++n)
        document += "{\"entry\":" + std::to_string(n) + ",\"text\":\"Send the report to Dana.\"},";
    Library l;
    l.makeEncrypted(document);
    EXPECT_EQ(l.vault.load(), document);
    EXPECT_EQ(LibraryVault::withKeychain(l.root, l.keychain).load(), document) << "as the next run reads it";

    const std::string original = readFile(l.vaultFile());
    for (const std::size_t at : {std::size_t{29}, std::size_t{1} << 20, (std::size_t{1} << 20) + 29,
                                 std::size_t{3} << 20, original.size() - 17, original.size() - 1}) {
        SCOPED_TRACE("byte " + std::to_string(at));
        const std::string tampered = flipped(original, at);
        writeFile(l.vaultFile(), tampered);
        const LibraryVault nextRun = LibraryVault::withKeychain(l.root, l.keychain);
        EXPECT_EQ(errorOf([&] { nextRun.load(); }), Case::authenticationFailed);
        EXPECT_EQ(errorOf([&] { nextRun.save("new"); }), Case::authenticationFailed);
        EXPECT_EQ(readFile(l.vaultFile()), tampered);
    }
    // A vault cut short, or with bytes after its tag, is not a vault this program wrote.
    for (const std::string& changed : {original.substr(0, original.size() - 1), original + "more"}) {
        writeFile(l.vaultFile(), changed);
        const LibraryVault nextRun = LibraryVault::withKeychain(l.root, l.keychain);
        EXPECT_EQ(errorOf([&] { nextRun.load(); }), Case::authenticationFailed);
        EXPECT_EQ(readFile(l.vaultFile()), changed);
    }
    writeFile(l.vaultFile(), original);
    EXPECT_EQ(LibraryVault::withKeychain(l.root, l.keychain).load(), document);

    // Saves seal and write in pieces too: a write that fails halfway leaves the vault as it was.
    const std::string changed = "changed " + document;
    {
        FileSizeLimit limit(std::size_t{2} << 20);
        EXPECT_EQ(l.saveError(changed), Case::storageUnavailable);
    }
    EXPECT_EQ(readFile(l.vaultFile()), original);
    EXPECT_FALSE(hasTemporaryFile(l.root));
    l.vault.save(changed);
    EXPECT_EQ(LibraryVault::withKeychain(l.root, l.keychain).load(), changed);
    EXPECT_EQ(std::filesystem::file_size(l.vaultFile()), changed.size() + LibraryVault::kOverhead);
}

TEST(LibraryVault, SweepingLeftoversBesideAVaultWithoutAPlaintextCopyAsksForNoKey) {
    CallbackKeys keys;
    TempDir dir;
    const LibraryVault vault = keys.vaultAt(dir / "Library");
    vault.save(kDocument);
    vault.enableEncryption();
    // With no plaintext copy beside it, the sweep has no reason to read the vault: it asks for no key.
    int asked = 0;
    keys.load = [&](platform::UnlockPrompt) -> std::optional<std::string> {
        ++asked;
        throw std::runtime_error("the keyring is locked");
    };
    EXPECT_EQ(errorOf([&] { vault.removeLeftovers(); }), std::nullopt);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(errorOf([&] { vault.load(); }), Case::keyUnavailable);
    EXPECT_EQ(asked, 1);
}

TEST(LibraryVault, AVaultReplacedBehindTheProgramsBackIsRefusedAndKept) {
    Library l;
    l.makeEncrypted();
    l.vault.save("the program's own save"); // the vault is now one this process wrote

    Library other;
    other.makeEncrypted("{\"someone\":\"else\"}");
    const std::string foreign = readFile(other.vaultFile());
    writeFile(l.vaultFile(), foreign);
    ::chmod(l.vaultFile().c_str(), 0600);
    EXPECT_EQ(l.saveError(), Case::authenticationFailed);
    EXPECT_EQ(readFile(l.vaultFile()), foreign);
    EXPECT_EQ(l.loadError(), Case::authenticationFailed);
    EXPECT_EQ(l.saveError(), Case::authenticationFailed) << "a failed read teaches the vault nothing";
    EXPECT_EQ(readFile(l.vaultFile()), foreign);
    EXPECT_FALSE(hasTemporaryFile(l.root));
}

TEST(LibraryVault, AnotherKeyInTheKeyringNeverOverwritesTheVaultThisProcessWrote) {
    Library l;
    l.makeEncrypted();
    l.vault.save("saved");
    const std::string written = readFile(l.vaultFile());
    l.storeKeyText(crypto::base64Encode(crypto::randomBytes(crypto::kAes256KeySize)));
    EXPECT_EQ(l.saveError(), Case::authenticationFailed);
    EXPECT_EQ(readFile(l.vaultFile()), written);
}

TEST(LibraryVault, SavesAfterSavesLoadAsTheLastDocument) {
    Library l;
    l.makeEncrypted();
    for (int n = 0; n < 5; ++n)
        l.vault.save("document " + std::to_string(n));
    EXPECT_EQ(l.vault.load(), "document 4");
    EXPECT_EQ(LibraryVault::withKeychain(l.root, l.keychain).load(), "document 4");
    EXPECT_EQ(std::filesystem::file_size(l.vaultFile()), std::string("document 4").size() + 45);
}

TEST(LibraryVault, EncryptedLibraryWithoutItsKeyIsNeverReset) {
    struct KeyCase {
        const char* name;
        std::function<void(Library&)> breakKey;
        Case fails;
    };
    const KeyCase cases[] = {
        {"no key stored", [](Library& l) { l.keychain.remove(l.account()); }, Case::keyUnavailable},
        {"keyring locked",
         [](Library& l) { l.store.failLookups(platform::secret_status::kInteractionNotAllowed); },
         Case::keyUnavailable},
        {"key text is not base64", [](Library& l) { l.storeKeyText("not base64 at all!"); },
         Case::keyUnavailable},
        {"key text with a line break", [](Library& l) { l.storeKeyText(l.keyText() + "\n"); },
         Case::keyUnavailable},
        {"16-byte key", [](Library& l) { l.storeKeyText(crypto::base64Encode(crypto::randomBytes(16))); },
         Case::keyUnavailable},
        {"another 32-byte key",
         [](Library& l) { l.storeKeyText(crypto::base64Encode(crypto::randomBytes(32))); },
         Case::authenticationFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library l;
        l.makeEncrypted();
        writeFile(l.json(), "stale plaintext");
        const std::string keyText = l.keyText();
        const std::string before = readFile(l.vaultFile());
        c.breakKey(l);
        EXPECT_EQ(l.loadError(), c.fails);
        EXPECT_EQ(l.saveError(), c.fails);
        EXPECT_EQ(l.enableError(), c.fails);
        EXPECT_EQ(readFile(l.vaultFile()), before);
        EXPECT_EQ(entries(l.root), (std::vector<std::string>{"library.json", "library.vault"}));

        l.store.failLookups(platform::secret_status::kSuccess);
        l.storeKeyText(keyText);
        EXPECT_EQ(l.vault.load(), kDocument) << "the right key still opens the untouched vault";
    }
}

TEST(LibraryVault, EnablingEncryptionCreatesStoresAndUsesOnlyAKeyThatReadsBack) {
    const std::string existingKey = crypto::randomBytes(32);
    struct KeyCase {
        const char* name;
        std::function<void(Library&)> prepare;
        std::optional<Case> fails;
    };
    const KeyCase cases[] = {
        {"no stored key: a new one is created", [](Library&) {}, std::nullopt},
        {"a stored 32-byte key is used",
         [&](Library& l) { l.storeKeyText(crypto::base64Encode(existingKey)); }, std::nullopt},
        {"a stored 16-byte key",
         [](Library& l) { l.storeKeyText(crypto::base64Encode(crypto::randomBytes(16))); },
         Case::keyUnavailable},
        {"a stored key that is not base64", [](Library& l) { l.storeKeyText("%%%%"); }, Case::keyUnavailable},
        {"the keyring is locked",
         [](Library& l) { l.store.failLookups(platform::secret_status::kInteractionNotAllowed); },
         Case::keyUnavailable},
        {"the keyring refuses the new key",
         [](Library& l) { l.store.failStores(platform::secret_status::kFailed); }, Case::keyUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library l;
        l.makePlain();
        c.prepare(l);
        const std::size_t itemsBefore = l.store.itemCount();
        EXPECT_EQ(l.enableError(), c.fails);
        l.store.failLookups(platform::secret_status::kSuccess);
        l.store.failStores(platform::secret_status::kSuccess);
        if (c.fails) {
            EXPECT_EQ(entries(l.root), std::vector<std::string>{"library.json"}) << "no vault is written";
            EXPECT_EQ(readFile(l.json()), kDocument);
            EXPECT_EQ(l.store.itemCount(), itemsBefore) << "no key is stored in place of an unreadable one";
            continue;
        }
        EXPECT_EQ(entries(l.root), std::vector<std::string>{"library.vault"});
        EXPECT_EQ(l.key().size(), 32u);
        if (itemsBefore == 1) {
            EXPECT_EQ(l.key(), existingKey);
        }
        EXPECT_EQ(l.vault.load(), kDocument);
    }
}

TEST(LibraryVault, AKeyThatDoesNotReadBackIsNeverUsed) {
    const std::string otherKey = crypto::randomBytes(32);
    struct CallbackCase {
        const char* name;
        std::function<void(CallbackKeys&)> setUp;
        int expectedSaves;
    };
    const CallbackCase cases[] = {
        {"the saved key reads back as nothing",
         [](CallbackKeys& k) { k.save = [&k](const std::string&) { ++k.saves; }; }, 1},
        {"another key reads back",
         [&](CallbackKeys& k) {
             k.save = [&k, &otherKey](const std::string&) {
                 ++k.saves;
                 k.key = otherKey;
             };
         },
         1},
        {"the key store refuses to save",
         [](CallbackKeys& k) {
             k.save = [&k](const std::string&) {
                 ++k.saves;
                 throw std::runtime_error("refused");
             };
         },
         1},
        {"reading the key fails: no new key is made",
         [](CallbackKeys& k) {
             k.load = [](platform::UnlockPrompt) -> std::optional<std::string> {
                 throw std::runtime_error("locked");
             };
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CallbackKeys keys;
        c.setUp(keys);
        const LibraryVault vault = keys.vaultAt(dir / "Library");
        vault.save(kDocument);
        EXPECT_EQ(errorOf([&] { vault.enableEncryption(); }), Case::keyUnavailable);
        EXPECT_EQ(keys.saves, c.expectedSaves);
        EXPECT_EQ(entries(dir / "Library"), std::vector<std::string>{"library.json"});
        EXPECT_EQ(vault.load(), kDocument);
    }
}

TEST(LibraryVault, WithoutKeyCallbacksTheKeyIsUnavailable) {
    TempDir dir;
    const LibraryVault vault(dir / "Library", nullptr, nullptr);
    vault.save(kDocument);
    EXPECT_EQ(errorOf([&] { vault.enableEncryption(); }), Case::keyUnavailable);
    EXPECT_EQ(vault.load(), kDocument);
}

TEST(LibraryVault, LinkedDirectoryOrForeignLibraryFilesAreUnsafe) {
    const bool canChown = ::geteuid() == 0;
    struct UnsafeCase {
        const char* name;
        std::function<void(Library&)> make;
        bool needsChown = false;
    };
    const UnsafeCase cases[] = {
        {"library.json is a symbolic link to a valid file",
         [](Library& l) {
             std::filesystem::create_directory(l.root);
             writeFile(l.dir / "elsewhere.json", kDocument);
             std::filesystem::create_symlink(l.dir / "elsewhere.json", l.json());
         }},
        {"library.json has a second hard link",
         [](Library& l) {
             l.makePlain();
             std::filesystem::create_hard_link(l.json(), l.dir / "elsewhere.json");
         }},
        {"library.vault is a symbolic link to a valid vault",
         [](Library& l) {
             l.makeEncrypted();
             std::filesystem::rename(l.vaultFile(), l.dir / "elsewhere.json");
             std::filesystem::create_symlink(l.dir / "elsewhere.json", l.vaultFile());
         }},
        {"library.vault has a second hard link",
         [](Library& l) {
             l.makeEncrypted();
             std::filesystem::create_hard_link(l.vaultFile(), l.dir / "elsewhere.json");
         }},
        {"library.json is a folder", [](Library& l) { std::filesystem::create_directories(l.json()); }},
        {"library.json belongs to another user",
         [](Library& l) {
             l.makePlain();
             ASSERT_EQ(::chown(l.json().c_str(), kForeignUser, kForeignUser), 0);
         },
         true},
        {"the folder is a symbolic link to a library folder",
         [](Library& l) {
             std::filesystem::create_directory(l.dir / "Real");
             ::chmod((l.dir / "Real").c_str(), 0700);
             writeFile(l.dir / "Real/library.json", kDocument);
             std::filesystem::create_directory_symlink(l.dir / "Real", l.root);
         }},
        {"the folder belongs to another user",
         [](Library& l) {
             l.makePlain();
             ASSERT_EQ(::chown(l.root.c_str(), kForeignUser, kForeignUser), 0);
         },
         true},
        {"the folder is a file", [](Library& l) { writeFile(l.root, kDocument); }},
    };
    const std::pair<const char*, std::function<std::optional<Case>(const Library&)>> operations[] = {
        {"load", [](const Library& l) { return l.loadError(); }},
        {"save", [](const Library& l) { return l.saveError(); }},
        {"enableEncryption", [](const Library& l) { return l.enableError(); }},
    };
    for (const auto& c : cases) {
        if (c.needsChown && !canChown)
            continue;
        for (const auto& [operation, run] : operations) {
            SCOPED_TRACE(std::string(c.name) + ": " + operation);
            Library l;
            c.make(l);
            const auto before = entries(l.dir.path());
            const bool elsewhere = std::filesystem::exists(l.dir / "elsewhere.json");
            const std::string elsewhereBefore = elsewhere ? readFile(l.dir / "elsewhere.json") : "";
            EXPECT_EQ(run(l), Case::unsafeFile);
            EXPECT_EQ(entries(l.dir.path()), before);
            if (elsewhere) {
                EXPECT_EQ(readFile(l.dir / "elsewhere.json"), elsewhereBefore);
            }
            if (std::filesystem::is_directory(l.root)) {
                EXPECT_FALSE(hasTemporaryFile(l.root));
            }
        }
    }
}

TEST(LibraryVault, SizesAreBoundedBeforeAnythingIsRead) {
    const auto sparse = [](const path& file, std::uintmax_t size) {
        writeFile(file, "");
        std::filesystem::resize_file(file, size);
    };
    struct SizeCase {
        const char* name;
        bool encrypted;
        std::string file;
        std::uintmax_t size;
        std::optional<Case> load, save, enable;
    };
    const std::uintmax_t maxDocument = LibraryVault::kMaximumDocumentSize;
    const std::uintmax_t maxVault = LibraryVault::kMaximumVaultSize;
    ASSERT_EQ(maxVault, 268'435'501u);
    const SizeCase cases[] = {
        {"plaintext one byte over", false, "library.json", maxDocument + 1, Case::tooLarge, std::nullopt,
         Case::tooLarge},
        {"vault one byte over", true, "library.vault", maxVault + 1, Case::tooLarge, Case::tooLarge,
         Case::tooLarge},
        {"vault of the largest size is read, then judged by its header", true, "library.vault", maxVault,
         Case::invalidEnvelope, Case::invalidEnvelope, Case::invalidEnvelope},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library l;
        if (c.encrypted) {
            l.makeEncrypted();
        } else {
            l.makePlain();
        }
        sparse(l.root / c.file, c.size);
        EXPECT_EQ(l.loadError(), c.load);
        EXPECT_EQ(l.enableError(), c.enable);
        EXPECT_EQ(std::filesystem::file_size(l.root / c.file), c.size);
        EXPECT_EQ(l.saveError(), c.save);
        if (c.encrypted) {
            EXPECT_EQ(std::filesystem::file_size(l.vaultFile()), c.size);
        }
        EXPECT_FALSE(hasTemporaryFile(l.root));
    }
}

TEST(LibraryVault, SavesDocumentsUpToTheLimitAndRefusesLargerOnesBeforeTouchingTheDisk) {
    Library l;
    std::string huge(LibraryVault::kMaximumDocumentSize + 1, 'a');
    EXPECT_EQ(l.saveError(huge), Case::tooLarge);
    EXPECT_FALSE(std::filesystem::exists(l.root)) << "not even the folder is created";

    huge.pop_back();
    EXPECT_EQ(l.saveError(huge), std::nullopt);
    EXPECT_EQ(std::filesystem::file_size(l.json()), LibraryVault::kMaximumDocumentSize);
    EXPECT_EQ(l.vault.load(), huge);
}

// The disk's refusal (here a file-size limit, as a full disk) is said with the system's reason.
TEST(LibraryVault, AFailedWriteLeavesTheLibraryAndNoTemporaryFileAndSaysWhy) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plaintext");
        Library l;
        if (encrypted) {
            l.makeEncrypted("short");
        } else {
            l.makePlain("short");
        }
        const auto file = encrypted ? l.vaultFile() : l.json();
        const std::string before = readFile(file);
        const std::string document(4096, 'x');
        std::optional<Case> failure;
        std::string message;
        {
            FileSizeLimit limit(100);
            try {
                l.vault.save(document);
            } catch (const LibraryVault::VaultError& error) {
                failure = error.errorCase();
                message = error.what();
            }
        }
        EXPECT_EQ(failure, Case::storageUnavailable);
        EXPECT_EQ(message,
                  "The library could not be safely read or written (File too large). Existing library "
                  "data has been preserved.");
        EXPECT_EQ(readFile(file), before);
        EXPECT_EQ(l.vault.load(), "short");
        EXPECT_FALSE(hasTemporaryFile(l.root));
    }
}

TEST(LibraryVault, EnablingNeverReplacesAVaultThatAppearedMeanwhile) {
    struct RaceCase {
        const char* name;
        std::function<void(const path& root)> plant;
        Case fails;
    };
    const RaceCase cases[] = {
        {"a regular vault appears",
         [](const path& root) {
             writeFile(root / "library.vault", "someone else's vault");
             ::chmod((root / "library.vault").c_str(), 0600);
         },
         Case::storageUnavailable},
        {"a symbolic link appears",
         [](const path& root) {
             std::filesystem::create_symlink(root / "library.json", root / "library.vault");
         },
         Case::unsafeFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const path root = dir / "Library";
        CallbackKeys keys;
        bool planted = false;
        // The key is read after the files were checked and before the vault is written.
        keys.load = [&](platform::UnlockPrompt) -> std::optional<std::string> {
            if (!planted && std::filesystem::exists(root / "library.json")) {
                planted = true;
                c.plant(root);
            }
            return keys.key;
        };
        const LibraryVault vault = keys.vaultAt(root);
        vault.save(kDocument);
        ASSERT_FALSE(planted);
        ASSERT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "library.vault")));
        EXPECT_EQ(errorOf([&] { vault.enableEncryption(); }), c.fails);
        ASSERT_TRUE(planted);
        EXPECT_EQ(readFile(root / "library.json"), kDocument);
        if (c.fails == Case::storageUnavailable) {
            EXPECT_EQ(readFile(root / "library.vault"), "someone else's vault");
        }
        EXPECT_EQ(entries(root), (std::vector<std::string>{"library.json", "library.vault"}));
    }
}

// The file written to become the vault is read back and opened before it takes the vault's name, so that
// once the vault has it, removing the plain copy is the next step: a file that does not hold the library (a
// write that did not land as written) never becomes the vault, and the plain library stays alone and whole.
TEST(LibraryVault, EnablingNamesOnlyAVaultThatReadsBackAsTheLibrary) {
    Library l;
    l.makePlain();
    bool altered = false;
    // Asked again once the file is written, under its temporary name still.
    const auto alterTheWrittenFile = [&] {
        for (const std::string& name : entries(l.root)) {
            if (!altered && name.starts_with(LibraryVault::kTemporaryPrefix)) {
                const std::string written = readFile(l.root / name);
                writeFile(l.root / name, flipped(written, written.size() - 1)); // its tag
                altered = true;
            }
        }
        return false;
    };
    EXPECT_EQ(errorOf([&] { l.vault.enableEncryption(alterTheWrittenFile); }), Case::authenticationFailed);
    ASSERT_TRUE(altered);
    EXPECT_EQ(entries(l.root), std::vector<std::string>{"library.json"});
    EXPECT_EQ(l.vault.load(), kDocument);

    l.vault.enableEncryption();
    EXPECT_EQ(entries(l.root), std::vector<std::string>{"library.vault"});
    EXPECT_EQ(l.vault.load(), kDocument);
}

// Another program's changes of the plain library "library.json" to `changed`: written in place, and replaced
// by a new file.
std::vector<std::pair<const char*, std::function<void(const path& json)>>>
changesOfThePlainLibrary(const std::string& changed) {
    return {
        {"written in place", [changed](const path& json) { writeFile(json, changed); }},
        {"replaced",
         [changed](const path& json) {
             writeFile(json.parent_path() / "new", changed);
             ::chmod((json.parent_path() / "new").c_str(), 0600);
             std::filesystem::rename(json.parent_path() / "new", json);
         }},
    };
}

// The plain library is checked again before the vault has its name, so that removing it is the next step;
// one that changed meanwhile (another program's write, in place or by a new file) is never removed: both
// stay for review, as after any enabling that finds them different.
TEST(LibraryVault, APlainLibraryChangedWhileItIsEncryptedStays) {
    const std::string changed = flipped(std::string(kDocument), 0); // the same size
    for (const auto& [name, change] : changesOfThePlainLibrary(changed)) {
        SCOPED_TRACE(name);
        Library l;
        l.makePlain();
        bool done = false;
        // Asked again once the file that becomes the vault is written.
        const auto changeThePlainLibrary = [&] {
            if (!done && hasTemporaryFile(l.root)) {
                change(l.json());
                done = true;
            }
            return false;
        };
        EXPECT_EQ(errorOf([&] { l.vault.enableEncryption(changeThePlainLibrary); }), Case::plaintextConflict);
        ASSERT_TRUE(done);
        EXPECT_EQ(entries(l.root), (std::vector<std::string>{"library.json", "library.vault"}));
        EXPECT_EQ(readFile(l.json()), changed);
        EXPECT_EQ(l.vault.load(), kDocument);
    }
}

// A saved plain library whose key is in a file, for the writer program (library_vault_writer) to encrypt.
struct KeyFileLibrary {
    KeyFileLibrary() {
        writeFile(keyFile, crypto::randomBytes(crypto::kAes256KeySize));
        vault.save(kDocument);
    }

    TempDir dir;
    path root = dir / "Library";
    path keyFile = dir / "key";
    LibraryVault vault{
        root, [this](platform::UnlockPrompt) -> std::optional<std::string> { return readFile(keyFile); },
        nullptr};
};

// Read back before the vault takes its name, the plain library is not read again at its removal unless it
// changed since: one that another program changes right after it was read back, as the vault is named (in
// place at the same size, or by a new file), differs from what was encrypted and is never removed. The writer
// runs in a process of its own, held at the vault's naming while the library is changed.
TEST(LibraryVault, APlainLibraryChangedAfterItWasReadBackStays) {
    const std::string changed = flipped(std::string(kDocument), 0); // the same size
    for (const auto& [name, change] : changesOfThePlainLibrary(changed)) {
        SCOPED_TRACE(name);
        const KeyFileLibrary library;
        const path& dir = library.dir.path();
        const path& root = library.root;
        const path& keyFile = library.keyFile;
        const LibraryVault& vault = library.vault;
        const auto run = testing_support::runHeldAtCall(
            testing_support::build_paths::kLibraryVaultWriter, {"enable", root.string(), keyFile.string()},
            dir / "said", dir / "printed", testing_support::PathCall::linkTo,
            [](const path& named) { return named == LibraryVault::kVaultName; }, 1,
            [&root, &change](pid_t) { change(root / "library.json"); }, [] { return true; });
        EXPECT_TRUE(run.reached) << "the vault was never named";
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << readFile(dir / "said");
        EXPECT_EQ(readFile(dir / "said"), LibraryVault::VaultError::message(Case::plaintextConflict) + "\n");
        EXPECT_EQ(entries(root), (std::vector<std::string>{"library.json", "library.vault"}));
        EXPECT_EQ(readFile(root / "library.json"), changed);
        EXPECT_EQ(vault.load(), kDocument);
    }
}

// On a file system without hard links (FAT and exFAT through the kernel's drivers refuse a link with EPERM)
// the vault takes its name by a rename that never replaces; where neither is offered (a rename with flags
// refused too, as FUSE refuses it), the encryption says plainly that this file system cannot hold an
// encrypted library, and the library stays plain and whole with nothing beside it. The writer runs in a
// process of its own, its calls refused from outside.
TEST(LibraryVault, WithoutHardLinksTheVaultIsNamedByARenameThatNeverReplacesOrTheFileSystemIsSaidToBeUnfit) {
    using testing_support::FileStep;
    struct Refusal {
        const char* name;
        std::vector<std::string_view> calls; // refused when they name the vault
        int error;
        bool encrypted;
    };
    const Refusal refusals[] = {
        {"no hard links (EPERM)", {"linkat"}, EPERM, true},
        {"no hard links (ENOSYS)", {"linkat"}, ENOSYS, true},
        {"no hard links, nor a rename that never replaces", {"linkat", "renameat2"}, ENOSYS, false},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const KeyFileLibrary library;
        const path& dir = library.dir.path();
        const path& root = library.root;
        const path& keyFile = library.keyFile;
        const LibraryVault& vault = library.vault;
        const auto run = testing_support::runFailingAtCall(
            testing_support::build_paths::kLibraryVaultWriter, {"enable", root.string(), keyFile.string()},
            dir / "said", dir / "printed", {testing_support::PathCall::any},
            [&](const FileStep& step) {
                return step.named == LibraryVault::kVaultName &&
                       std::ranges::find(refusal.calls, step.system) != refusal.calls.end();
            },
            1, refusal.error, [] { return true; });
        EXPECT_TRUE(run.reached) << "the vault was never named";
        if (refusal.encrypted) {
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << readFile(dir / "said");
            EXPECT_EQ(entries(root), std::vector<std::string>{"library.vault"});
        } else {
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1);
            EXPECT_EQ(readFile(dir / "said"),
                      LibraryVault::VaultError::message(Case::namingUnsupported) + "\n");
            EXPECT_EQ(entries(root), std::vector<std::string>{"library.json"});
            EXPECT_EQ(readFile(root / "library.json"), kDocument);
        }
        EXPECT_EQ(vault.load(), kDocument);
    }
}

// A FAT file system through FUSE keeps no permissions, has no hard links and renames only without flags:
// the library is saved and read there, and "Encrypt library" says that this file system cannot hold it,
// leaving the library plain and whole.
TEST(LibraryVault, OnFatThroughFuseTheLibraryIsSavedAndTheEncryptionSaysTheFileSystemCannotHoldIt) {
    const testing_support::FatDisk disk(8 << 20);
    CallbackKeys keys;
    const LibraryVault vault = keys.vaultAt(disk / "Library");
    vault.save(kDocument);
    EXPECT_EQ(vault.load(), kDocument);
    EXPECT_EQ(errorOf([&] { vault.enableEncryption(); }), Case::namingUnsupported);
    EXPECT_EQ(entries(disk / "Library"), std::vector<std::string>{"library.json"});
    EXPECT_EQ(vault.load(), kDocument);
}

TEST(LibraryVault, AFolderSwappedDuringAnOperationIsNotFollowed) {
    TempDir dir;
    const path root = dir / "Library";
    const path moved = dir / "Moved";
    CallbackKeys keys;
    bool swapped = false;
    keys.load = [&](platform::UnlockPrompt) -> std::optional<std::string> {
        if (!swapped && std::filesystem::exists(root / "library.json")) {
            swapped = true;
            std::filesystem::rename(root, moved);
            std::filesystem::create_directory(root);
        }
        return keys.key;
    };
    const LibraryVault vault = keys.vaultAt(root);
    vault.save(kDocument);
    vault.enableEncryption();
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(entries(root).empty()) << "nothing was written into the new folder";
    EXPECT_EQ(entries(moved), std::vector<std::string>{"library.vault"});
    EXPECT_EQ(keys.vaultAt(moved).load(), kDocument);
}

TEST(LibraryVault, RemovesOnlyItsOwnLeftoverTemporaryFiles) {
    const std::string id = platform::Uuid::random().string();
    const std::string ours = ".library-vault-" + id;
    struct Kept {
        std::string name;
        std::function<void(const path&)> make;
    };
    const std::vector<Kept> kept = {
        {".library-vault-" + platform::Uuid::random().lowercaseString(),
         [](const path& p) { writeFile(p, "lower-case"); }},
        {".library-vault-notes", [](const path& p) { writeFile(p, "notes"); }},
        {"library-vault-" + id, [](const path& p) { writeFile(p, "no dot"); }},
        {ours + ".bak", [](const path& p) { writeFile(p, "suffix"); }},
        {".library-vault-" + platform::Uuid::random().string(),
         [](const path& p) { std::filesystem::create_directory(p); }},
        {".library-vault-" + platform::Uuid::random().string(),
         [](const path& p) { std::filesystem::create_symlink("library.json", p); }},
        {"library-unreadable-" + id + ".json", [](const path& p) { writeFile(p, "backup"); }},
    };
    struct Step {
        const char* name;
        std::function<void(Library&)> run;
    };
    const Step steps[] = {
        {"start-up", [](Library& l) { l.vault.removeLeftovers(); }},
        {"a save", [](Library& l) { l.vault.save("saved"); }},
        {"a save into the vault",
         [](Library& l) {
             l.vault.enableEncryption();
             l.vault.save("saved");
         }},
        {"turning encryption on", [](Library& l) { l.vault.enableEncryption(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Library l;
        l.makePlain();
        writeFile(l.root / ours, "a plaintext copy from an interrupted save");
        writeFile(l.root / (".library-vault-" + platform::Uuid::random().string()), "another");
        for (const Kept& k : kept)
            k.make(l.root / k.name);
        std::vector<std::string> foreign;
        if (::geteuid() == 0) {
            const std::string name = ".library-vault-" + platform::Uuid::random().string();
            writeFile(l.root / name, "another user's");
            ASSERT_EQ(::chown((l.root / name).c_str(), kForeignUser, kForeignUser), 0);
            foreign.push_back(name);
        }

        step.run(l);

        for (const Kept& k : kept)
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(l.root / k.name))) << k.name;
        for (const std::string& name : foreign)
            EXPECT_TRUE(std::filesystem::exists(l.root / name)) << name;
        EXPECT_FALSE(std::filesystem::exists(l.root / ours));
        EXPECT_EQ(entries(l.root).size(), kept.size() + foreign.size() + 1) << "one library file";
    }
}

TEST(LibraryVault, StartUpFinishesAnEnablingThatWasCutShort) {
    Library l;
    l.makeEncrypted();
    // The vault and the plaintext it was made from, the temporary name still linked to the vault.
    writeFile(l.json(), kDocument);
    ::chmod(l.json().c_str(), 0600);
    const path linked = l.root / (".library-vault-" + platform::Uuid::random().string());
    std::filesystem::create_hard_link(l.vaultFile(), linked);
    EXPECT_EQ(l.loadError(), Case::unsafeFile) << "a vault with two names is not read";

    l.vault.removeLeftovers();
    EXPECT_EQ(entries(l.root), std::vector<std::string>{"library.vault"});
    EXPECT_EQ(l.vault.load(), kDocument);

    // A plaintext copy that differs is the user's to review: it stays.
    writeFile(l.json(), "different");
    ::chmod(l.json().c_str(), 0600);
    l.vault.removeLeftovers();
    EXPECT_EQ(entries(l.root), (std::vector<std::string>{"library.json", "library.vault"}));
    EXPECT_EQ(readFile(l.json()), "different");
}

// The writer program in a child process, killed at random moments while it writes; the key lives in a file
// so that parent and child share it.
class LibraryVaultKills : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(keyFile, crypto::randomBytes(crypto::kAes256KeySize));
        const auto seed = std::random_device{}();
        random.seed(seed);
        std::cout << "seed " << seed << "\n";
    }

    LibraryVault vaultAt(const path& root) const {
        return LibraryVault(
            root,
            [file = keyFile](platform::UnlockPrompt) -> std::optional<std::string> { return readFile(file); },
            nullptr);
    }

    // Starts the writer, lets it write for up to 40 ms after it printed `after` ("started" or "encrypted")
    // and, with `whileWriting`, after a file it writes appeared in `root`, and kills it.
    void writeAndKill(const std::string& mode, const path& root, const std::string& after = "started",
                      bool whileWriting = false) {
        platform::SpawnOptions options;
        options.executable = testing_support::build_paths::kLibraryVaultWriter;
        options.arguments = {mode, root.string(), keyFile.string()};
        options.environment = platform::currentEnvironment();
        options.standardOutput = platform::Redirect::pipe();
        platform::Subprocess writer(options);
        ASSERT_EQ(writer.readLine(64, std::chrono::seconds(120)).bytes, "started");
        if (after != "started") {
            ASSERT_EQ(writer.readLine(64, std::chrono::seconds(120)).bytes, after);
        }
        // On a busy machine a writer can wait longer than the whole delay for a processor, and every kill
        // would land before its first write: the delay starts once it is seen writing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (whileWriting && !hasTemporaryFile(root) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40'000));
        writer.kill();
        EXPECT_EQ(writer.wait(),
                  (platform::ExitStatus{platform::ExitStatus::Reason::uncaughtSignal, SIGKILL}))
            << "the writer failed before it was killed";
    }

    // Whether the document is one the writer saves (or `ours`, which the test saved).
    static bool isWhole(const std::string& document, const std::string& ours) {
        if (document == ours)
            return true;
        const std::size_t comma = document.find(',');
        if (!document.starts_with("{\"n\":") || comma == std::string::npos)
            return false;
        return document == vault_writer::document(std::stoll(document.substr(5, comma - 5)));
    }

    TempDir dir;
    path keyFile = dir / "key";
    std::mt19937 random;
};

TEST_F(LibraryVaultKills, KilledSavesLeaveALibraryThatLoadsAndNoTemporaryAfterTheNextStartOrSave) {
    const path root = dir / "Library";
    const LibraryVault vault = vaultAt(root);
    const std::string ours = "{\"saved\":\"by the test\"}";
    int interrupted = 0;
    for (int kill = 0; kill < 40; ++kill) {
        SCOPED_TRACE(kill);
        writeAndKill("save", root, "started", kill > 0); // the first is killed as it starts
        interrupted += hasTemporaryFile(root) ? 1 : 0;
        const auto loaded = vault.load();
        if (loaded) {
            EXPECT_TRUE(isWhole(*loaded, ours)) << loaded->substr(0, 40);
        }
        if (kill % 2 == 0) {
            vault.removeLeftovers(); // the next start
            EXPECT_EQ(vault.load(), loaded);
        } else {
            vault.save(ours);
            EXPECT_EQ(vault.load(), ours);
        }
        EXPECT_FALSE(hasTemporaryFile(root));
    }
    EXPECT_GT(interrupted, 0) << "no kill landed inside a write, so nothing was shown";
}

TEST_F(LibraryVaultKills, TurningEncryptionOnLeavesNoPlaintextCopyBehindEvenWhenKilled) {
    for (int kill = 0; kill < 25; ++kill) {
        SCOPED_TRACE(kill);
        const path root = dir / ("Library" + std::to_string(kill));
        const LibraryVault vault = vaultAt(root);
        const std::string plaintext = vault_writer::document(0);
        vault.save(plaintext);
        // Copies left by saves that were interrupted before encryption was turned on.
        for (int copy = 0; copy < 3; ++copy)
            writeFile(root / (".library-vault-" + platform::Uuid::random().string()), plaintext);

        // Every other writer is killed while it turns encryption on or soon after; the others only once it
        // has, while they save into the vault.
        const bool afterEnabling = kill % 2 == 1;
        writeAndKill("encrypt", root, afterEnabling ? "encrypted" : "started");
        vault.removeLeftovers(); // the next start
        const auto names = entries(root);
        const bool isEncrypted = names == std::vector<std::string>{"library.vault"};
        if (afterEnabling) {
            EXPECT_TRUE(isEncrypted) << testing::PrintToString(names);
        } else {
            EXPECT_TRUE(isEncrypted || names == std::vector<std::string>{"library.json"})
                << testing::PrintToString(names);
        }
        const auto loaded = vault.load();
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(isWhole(*loaded, plaintext)) << loaded->substr(0, 40);

        // Turning it on (again) finishes the job.
        vault.enableEncryption();
        EXPECT_EQ(entries(root), std::vector<std::string>{"library.vault"});
        EXPECT_EQ(vault.load(), loaded);
    }
}

} // namespace
} // namespace vellorquin
