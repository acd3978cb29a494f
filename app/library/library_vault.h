#pragma once

#include "app/library/app_error.h"
#include "platform/secret_store.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::private_files {
struct OpenedFile;
}

namespace vellorquin {

class KeychainService;

// The only reader and writer of the library document's file. It keeps the bytes it is given either as the
// plaintext "library.json" or, once encryption is on, as the AES-256-GCM sealed "library.vault", and never
// looks inside them. The folder and its files are treated as private: no links are followed, every file is
// addressed relative to one open folder descriptor per operation, and every write goes through a flushed
// temporary file, named kTemporaryPrefix + an upper-case UUID: files of such names in the folder are the
// vault's own, removed when an interrupted write left them. Encryption is one-way: once the vault exists,
// every save re-encrypts.
class LibraryVault {
public:
    // Reads the stored key, asking to unlock the key store only when the prompt is allowed; nullopt means
    // that no key is stored yet. May throw.
    using LoadKey = std::function<std::optional<std::string>(platform::UnlockPrompt)>;
    // Stores a newly created key. May throw.
    using SaveKey = std::function<void(const std::string&)>;

    class VaultError : public Error {
    public:
        enum class Case {
            keyUnavailable,
            authenticationFailed,
            invalidEnvelope,
            unsafeFile,
            storageUnavailable,
            tooLarge,
            noLibrary,
            cleanupFailed,
            plaintextConflict,
            // The folder's file system cannot give a new vault its name without replacing what may be there.
            namingUnsupported,
        };

        // `reason`: what the system said of a failed read or write ("No space left on device"), told with the
        // message.
        explicit VaultError(Case errorCase, const std::string& reason = {});
        // unsafeFile for the library folder itself (see LibraryFolder::Refused), said in its own sentence.
        static VaultError folderRefused(const std::string& sentence);
        Case errorCase() const noexcept { return case_; }
        // Whether it was the library folder that was refused, rather than a file in it: a folder comes back
        // (a disk mounted again, a link taken away), a file of the library in another's hands does not.
        bool aboutFolder() const noexcept { return aboutFolder_; }
        static std::string message(Case errorCase, const std::string& reason = {});

        friend bool operator==(const VaultError& a, const VaultError& b) { return a.case_ == b.case_; }

    private:
        struct Said {};
        VaultError(Said, const std::string& sentence);
        Case case_;
        bool aboutFolder_ = false;
    };

    // "VellorquinVault", 0x00, then the format version 0x01; the associated data of every seal.
    static constexpr std::string_view kHeader{"VellorquinVault\0\x01", 17};
    static constexpr std::size_t kOverhead = 17 + 12 + 16; // header, nonce, tag
    static constexpr std::size_t kMaximumDocumentSize = 268'435'456;
    static constexpr std::size_t kMaximumVaultSize = kMaximumDocumentSize + kOverhead;
    static constexpr std::string_view kPlaintextName = "library.json";
    static constexpr std::string_view kVaultName = "library.vault";
    static constexpr std::string_view kTemporaryPrefix = ".library-vault-";
    static constexpr std::string_view kKeyAccountPrefix = "storage-encryption-key-v1-";
    // The room saveBuffer needs before the document (header and nonce) and after it (the tag).
    static constexpr std::size_t kBufferPrefix = 17 + 12;
    static constexpr std::size_t kBufferSuffix = 16;

    // What this process knows of its folder (the vault it last read or wrote, the writes under way); copies
    // of a vault share it.
    struct Memory;

    // `root` is standardized here. An empty callback behaves as a key store that cannot be reached.
    LibraryVault(std::filesystem::path root, LoadKey loadKey, SaveKey saveKey);

    // A vault whose key lives in the keyring under keyAccount(root) as base64 text. The keychain's secret
    // store must outlive the vault.
    static LibraryVault withKeychain(std::filesystem::path root, const KeychainService& keychain);

    // "storage-encryption-key-v1-" + the SHA-256 (hex) of the standardized folder path: one key per folder.
    static std::string keyAccount(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return root_; }

    // Told, on the thread of the operation, each time an operation finds that the folder cannot be made
    // private (its file system keeps no permissions) and uses it as it is; the reason says why. Copies of the
    // vault share it. Set it before the vault is used on other threads.
    using FolderNotPrivate = std::function<void(const std::string& reason)>;
    void setFolderNotPrivate(FolderNotPrivate told);

    // The document, or nothing when there is no library yet. Throws VaultError.
    std::optional<std::string> load() const;
    // Writes the document, encrypted when a vault exists. A vault is opened first, to prove the key, only
    // when it is not the one this process last read or wrote with the same key. Throws VaultError.
    void save(std::string_view document) const;
    // The same for a document that `buffer` holds after kBufferPrefix bytes of any value, encrypted in that
    // buffer (reserve kBufferSuffix more to spare a reallocation); the buffer's content is spent afterwards.
    // A vault's key is read asking to unlock its store only when `prompt` allows (every other operation may
    // ask): a save nobody asked for just now fails as keyUnavailable while the store is locked. Unlike save,
    // it never makes the folder: a folder gone (with its disk, unmounted) is not made anew at its place, and
    // the save fails as storageUnavailable.
    void saveBuffer(std::string& buffer,
                    platform::UnlockPrompt prompt = platform::UnlockPrompt::allowed) const;
    // Turns the saved plaintext library into a vault and removes the plaintext copy. The vault is read back
    // and checked before it takes its name, so that once it has it, the removal follows at once. Throws
    // VaultError, or platform::CancellationError when `stopped` answers true before the vault has its name
    // (a quit), also when it does so as the key could not be had (a quitting program's keyring refuses it):
    // the library then stays plain, and no vault is left. `stopped` is asked inside each long step too, a
    // piece at a time, so that a stop ends the work within a piece's reading, encryption or writing. Once
    // the vault has its name, the plaintext copy goes whatever `stopped` says.
    void enableEncryption(const std::function<bool()>& stopped = {}) const;
    // Removes what interrupted operations left in the folder: the temporary files of writes (as every
    // successful save and enabling does too) and a plaintext library beside a vault that holds exactly its
    // content (an enabling cut short). Other files, and a plaintext copy that differs, stay. For start-up,
    // before load(). Throws VaultError.
    void removeLeftovers() const;

private:
    // saveBuffer's work; `create` makes a missing folder first (0700).
    void write(std::string& buffer, platform::UnlockPrompt prompt, bool create) const;
    // Reads and decrypts an open vault file and remembers the vault as opened with `key`. Throws
    // platform::CancellationError once `stopped`, asked before each piece of the read, answers true.
    std::string openAndRemember(const platform::private_files::OpenedFile& vault, std::string_view key,
                                const std::function<bool()>& stopped = {}) const;

    std::filesystem::path root_;
    LoadKey loadKey_;
    SaveKey saveKey_;
    std::shared_ptr<Memory> memory_;
};

} // namespace vellorquin
