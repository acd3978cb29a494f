#include "app/library/library_vault.h"

#include "app/library/keychain_service.h"
#include "app/library/library_folder.h"
#include "app/library/platform_words.h"
#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/task.h"
#include "platform/uncleared_growth.h"
#include "platform/uuid.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vellorquin {

// What this process knows of its library folder, shared by copies of the vault and used from any thread:
// the vault it last read or wrote, and the temporary files its writes have under way.
struct LibraryVault::Memory {
    // A vault as its size, its first bytes (header and nonce) and its tag tell it apart: a fresh nonce on
    // every write makes these differ for any other vault, whoever wrote it.
    struct Shape {
        std::uint64_t size = 0;
        std::string front; // header and nonce
        std::string tag;
        friend bool operator==(const Shape&, const Shape&) = default;
    };

    // Keeps a temporary name registered while a write uses it.
    class InFlight {
    public:
        InFlight(Memory& memory, std::string name) : memory_(memory), name_(std::move(name)) {
            const std::lock_guard lock(memory_.mutex);
            memory_.inFlight.insert(name_);
        }
        ~InFlight() {
            const std::lock_guard lock(memory_.mutex);
            memory_.inFlight.erase(name_);
        }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;

    private:
        Memory& memory_;
        std::string name_;
    };

    static Shape shapeOf(std::string_view vault) {
        const std::size_t tagSize = platform::crypto::kAesGcmTagSize;
        return {vault.size(), std::string(vault.substr(0, kBufferPrefix)),
                std::string(vault.substr(vault.size() - tagSize))};
    }

    // The vault on disk is the one this process last read or wrote with this key.
    bool knows(std::string_view key, const Shape& shape) const {
        const std::lock_guard lock(mutex);
        return known && known->shape == shape && known->keyDigest == platform::crypto::sha256(key);
    }
    void remember(std::string_view key, Shape shape) {
        std::string digest = platform::crypto::sha256(key);
        const std::lock_guard lock(mutex);
        known = Known{std::move(digest), std::move(shape)};
    }
    void forget() {
        const std::lock_guard lock(mutex);
        known.reset();
    }
    bool isInFlight(const std::string& name) const {
        const std::lock_guard lock(mutex);
        return inFlight.contains(name);
    }
    void setFolderNotPrivate(FolderNotPrivate told) {
        const std::lock_guard lock(mutex);
        folderNotPrivate = std::move(told);
    }
    void tellFolderNotPrivate(const std::string& reason) const {
        FolderNotPrivate told;
        {
            const std::lock_guard lock(mutex);
            told = folderNotPrivate;
        }
        if (told)
            told(reason);
    }

private:
    struct Known {
        std::string keyDigest; // SHA-256 of the key, not the key itself
        Shape shape;
    };
    mutable std::mutex mutex;
    std::optional<Known> known;
    std::set<std::string> inFlight;
    FolderNotPrivate folderNotPrivate;
};

namespace {

using VaultError = LibraryVault::VaultError;
using Case = VaultError::Case;
using VaultMemory = LibraryVault::Memory;

// Long reads, writes and encryptions go a piece of this size at a time.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// Asked between the pieces of long work: throws platform::CancellationError once the work is to stop.
using StopIfAsked = std::function<void()>;

[[noreturn]] void fail(Case errorCase) {
    throw VaultError(errorCase);
}

// A write the system refused, with its reason (errno as it stands).
[[noreturn]] void failWriting() {
    const int code = errno;
    throw VaultError(Case::storageUnavailable, code != 0 ? std::strerror(code) : std::string());
}

// A library file may be only a regular file of ours that no other name points at.
bool isPrivateFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// Opens the folder once for the whole operation, through the check every writer into it shares; every file
// is then addressed relative to it, so a folder swapped for another (or for a link) meanwhile is never
// followed.
// What an operation does with a folder that is not there: fail as noLibrary, make it (0700), or fail as a
// refused write does (storageUnavailable, "No such file or directory").
enum class Missing { noLibrary, create, unavailable };

template <class Body>
auto withRoot(const std::filesystem::path& root, Missing missing, const VaultMemory& memory, Body&& body) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 && missing != Missing::unavailable) {
        if (missing == Missing::noLibrary)
            fail(Case::noLibrary);
        try {
            platform::private_files::createDirectories(root);
        } catch (const platform::SystemError& error) {
            errno = error.code();
            failWriting();
        } catch (const platform::Error&) {
            fail(Case::storageUnavailable);
        }
    }
    std::optional<LibraryFolder> folder;
    try {
        folder.emplace(LibraryFolder::open(root));
    } catch (const LibraryFolder::Refused& refused) {
        throw VaultError::folderRefused(refused.what());
    } catch (const platform::SystemError& error) {
        errno = error.code();
        failWriting();
    }
    // A folder whose file system keeps no permissions (FAT, exFAT, some network mounts) is used as it is, its
    // owner checked: refusing it would leave the library never saved. Whoever asked is told each time.
    if (folder->notPrivate())
        memory.tellFolderNotPrivate(*folder->notPrivate());
    return body(folder->descriptor());
}

// Checks a name without opening it: absent, or a private regular file.
void validate(int folder, std::string_view name) {
    const std::string file(name);
    struct stat st {};
    if (::fstatat(folder, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        failWriting();
    }
    if (!isPrivateFile(st))
        fail(Case::unsafeFile);
}

// Whether a private file was read or opened (false: there is none); every other outcome fails the call.
bool found(platform::private_files::ReadResult::Outcome outcome) {
    using Outcome = platform::private_files::ReadResult::Outcome;
    switch (outcome) {
    case Outcome::read:
        return true;
    case Outcome::absent:
        return false;
    case Outcome::notPrivate:
        fail(Case::unsafeFile);
    case Outcome::tooLarge:
        fail(Case::tooLarge);
    case Outcome::unreadable:
        break;
    }
    fail(Case::storageUnavailable);
}

// The shape of the vault file without reading it whole: its size, front and tag. Nothing when it is absent; a
// file that cannot be a vault gets a shape no vault has, so that reading it whole reports what is wrong.
std::optional<VaultMemory::Shape> vaultShape(int folder) {
    const std::string name(LibraryVault::kVaultName);
    platform::FileDescriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        if (errno == ELOOP)
            fail(Case::unsafeFile);
        failWriting();
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        failWriting();
    if (!isPrivateFile(st))
        fail(Case::unsafeFile);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > LibraryVault::kMaximumVaultSize)
        fail(Case::tooLarge);
    VaultMemory::Shape shape{size, {}, {}};
    if (size < LibraryVault::kOverhead)
        return shape;
    shape.front.resize(LibraryVault::kBufferPrefix);
    shape.tag.resize(platform::crypto::kAesGcmTagSize);
    const auto tagOffset = static_cast<off_t>(size - platform::crypto::kAesGcmTagSize);
    if (::pread(file.get(), shape.front.data(), shape.front.size(), 0) !=
            static_cast<ssize_t>(shape.front.size()) ||
        ::pread(file.get(), shape.tag.data(), shape.tag.size(), tagOffset) !=
            static_cast<ssize_t>(shape.tag.size())) {
        fail(Case::storageUnavailable);
    }
    return shape;
}

// The stored key for an existing vault; whatever went wrong, the caller only learns that it is unavailable.
std::string existingKey(const LibraryVault::LoadKey& loadKey,
                        platform::UnlockPrompt prompt = platform::UnlockPrompt::allowed) {
    std::optional<std::string> key;
    try {
        key = loadKey(prompt);
    } catch (...) {
        fail(Case::keyUnavailable);
    }
    if (!key || key->size() != platform::crypto::kAes256KeySize)
        fail(Case::keyUnavailable);
    return std::move(*key);
}

// The key to encrypt a library for the first time: the stored one, or a new one that has been stored and
// read back unchanged, so that no vault is ever written under a key the store does not hold. Between the
// keyring's calls it asks `stopIfAsked`: a quitting program asks the keyring nothing more.
std::string keyForNewVault(const LibraryVault::LoadKey& loadKey, const LibraryVault::SaveKey& saveKey,
                           const StopIfAsked& stopIfAsked) {
    std::optional<std::string> stored;
    try {
        stored = loadKey(platform::UnlockPrompt::allowed);
    } catch (...) {
        fail(Case::keyUnavailable);
    }
    if (stored) {
        if (stored->size() != platform::crypto::kAes256KeySize)
            fail(Case::keyUnavailable);
        return std::move(*stored);
    }
    stopIfAsked();
    std::string key;
    try {
        key = platform::crypto::randomBytes(platform::crypto::kAes256KeySize);
        saveKey(key);
    } catch (...) {
        fail(Case::keyUnavailable);
    }
    stopIfAsked();
    try {
        stored = loadKey(platform::UnlockPrompt::allowed);
    } catch (...) {
        fail(Case::keyUnavailable);
    }
    if (!stored || *stored != key)
        fail(Case::keyUnavailable);
    return key;
}

// A library file (or a file written to become one), opened and checked for reading; nothing when there is
// none.
std::optional<platform::private_files::OpenedFile> openLibraryFile(int folder, const std::string& name,
                                                                   std::size_t maximum) {
    platform::private_files::OpenedFile file = platform::private_files::openAt(
        folder, name,
        {.maximumBytes = maximum, .owner = ::geteuid(), .refuseSharedMode = false, .refuseOtherLinks = true});
    if (!found(file.outcome))
        return std::nullopt;
    return file;
}

// The vault file (or a file written to become it), opened and checked for reading; nothing when there is
// none.
std::optional<platform::private_files::OpenedFile>
openVaultFile(int folder, const std::string& name = std::string(LibraryVault::kVaultName)) {
    return openLibraryFile(folder, name, LibraryVault::kMaximumVaultSize);
}

// Reads exactly `count` bytes; false when the file ends first or a read fails.
bool readExactly(int file, char* into, std::size_t count) {
    for (std::size_t at = 0; at < count;) {
        const ssize_t read = ::read(file, into + at, count - at);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        at += static_cast<std::size_t>(read);
    }
    return true;
}

// The file `name` whole, or nothing when it is absent: read a piece at a time, with `stopIfAsked` (when
// given) before each piece. A file that grows while it is read cannot exceed `maximum`.
std::optional<std::string> read(int folder, std::string_view name, std::size_t maximum,
                                const StopIfAsked& stopIfAsked = {}) {
    const auto file = openLibraryFile(folder, std::string(name), maximum);
    if (!file)
        return std::nullopt;
    std::string bytes;
    switch (platform::readToEnd(file->file.get(), bytes, file->size, maximum,
                                {.size = kPiece, .before = stopIfAsked})) {
    case platform::ReadToEnd::read:
        return bytes;
    case platform::ReadToEnd::tooLarge:
        fail(Case::tooLarge);
    case platform::ReadToEnd::failed:
        break;
    }
    fail(Case::storageUnavailable);
}

// Whether the file `name` holds exactly `expected`, read and compared a piece at a time with `stopIfAsked`
// before each piece.
bool holds(int folder, std::string_view name, std::string_view expected, const StopIfAsked& stopIfAsked) {
    const auto file = openLibraryFile(folder, std::string(name), LibraryVault::kMaximumDocumentSize);
    if (!file || file->size != expected.size())
        return false;
    std::string piece;
    platform::growUncleared(piece, std::min(kPiece, expected.size()));
    for (std::size_t at = 0; at < expected.size(); at += kPiece) {
        stopIfAsked();
        const std::size_t count = std::min(kPiece, expected.size() - at);
        if (!readExactly(file->file.get(), piece.data(), count) ||
            std::string_view(piece.data(), count) != expected.substr(at, count))
            return false;
    }
    char more = 0;
    return !readExactly(file->file.get(), &more, 1); // nothing follows
}

// Whether `a` and `b` are equal, compared a piece at a time with `stopIfAsked` before each piece.
bool equalInPieces(std::string_view a, std::string_view b, const StopIfAsked& stopIfAsked) {
    if (a.size() != b.size())
        return false;
    for (std::size_t at = 0; at < a.size(); at += kPiece) {
        stopIfAsked();
        if (a.substr(at, kPiece) != b.substr(at, kPiece))
            return false;
    }
    return true;
}

// A vault read and opened.
struct OpenedVault {
    std::string document;
    VaultMemory::Shape shape;
};

// Reads an open vault file and opens it as it arrives, in one buffer that becomes the document: this thread
// reads the ciphertext into it piece by piece, and a second thread decrypts each piece in place right behind
// the read, while the piece is still in the processor's cache; opening a vault so costs little more than
// reading it. The file must hold exactly the size it had when it was opened. `stopped` is asked before each
// piece: once it answers true the read ends, and platform::CancellationError is thrown.
OpenedVault readVault(const platform::private_files::OpenedFile& file, std::string_view key,
                      const std::function<bool()>& stopped = {}) {
    const std::string_view header = LibraryVault::kHeader;
    const std::size_t tagSize = platform::crypto::kAesGcmTagSize;
    if (file.size < LibraryVault::kOverhead)
        fail(Case::invalidEnvelope);
    OpenedVault vault;
    vault.shape.size = file.size;
    vault.shape.front.resize(LibraryVault::kBufferPrefix);
    if (!readExactly(file.file.get(), vault.shape.front.data(), vault.shape.front.size()))
        fail(Case::storageUnavailable);
    if (std::string_view(vault.shape.front).substr(0, header.size()) != header)
        fail(Case::invalidEnvelope);
    std::optional<platform::crypto::AesGcmOpener> opener;
    try {
        opener.emplace(key, std::string_view(vault.shape.front).substr(header.size()), header);
    } catch (const platform::Error&) {
        fail(Case::authenticationFailed);
    }

    const std::size_t body = file.size - LibraryVault::kBufferPrefix; // the ciphertext, then the tag
    const std::size_t ciphertext = body - tagSize;
    std::string& document = vault.document;
    platform::growUncleared(document, body);

    // How far the read has come; kStopped when it ended without reading the whole.
    constexpr std::size_t kStopped = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> filled{0};
    std::atomic<bool> cipherFailed{false};
    const auto decrypt = [&] {
        try {
            for (std::size_t done = 0; done < ciphertext;) {
                const std::size_t available = filled.load(std::memory_order_acquire);
                if (available == kStopped)
                    return;
                const std::size_t upTo = std::min(available, ciphertext);
                if (upTo == done) {
                    filled.wait(available, std::memory_order_acquire);
                    continue;
                }
                opener->open(std::span(document.data() + done, upTo - done));
                done = upTo;
            }
        } catch (const platform::Error&) {
            cipherFailed = true;
        }
    };
    std::jthread decrypter;
    try {
        decrypter = std::jthread(decrypt);
    } catch (const std::system_error&) { // no thread to be had: the whole is decrypted after the read
    }
    bool whole = true;
    bool askedToStop = false;
    for (std::size_t at = 0; at < body;) {
        const std::size_t count = std::min(kPiece, body - at);
        askedToStop = stopped && stopped();
        if (askedToStop || !readExactly(file.file.get(), document.data() + at, count)) {
            whole = false;
            break;
        }
        at += count;
        filled.store(at, std::memory_order_release);
        filled.notify_one();
    }
    char more = 0;
    whole = whole && !readExactly(file.file.get(), &more, 1); // nothing may follow the tag
    if (!whole) {
        filled.store(kStopped, std::memory_order_release);
        filled.notify_one();
    }
    if (decrypter.joinable())
        decrypter.join();
    else if (whole)
        decrypt();
    if (askedToStop)
        throw platform::CancellationError();
    if (!whole)
        fail(Case::storageUnavailable); // the file changed while it was read
    if (cipherFailed)
        fail(Case::authenticationFailed);
    vault.shape.tag = document.substr(ciphertext);
    bool authentic = false;
    try {
        authentic = opener->finish(vault.shape.tag);
    } catch (const platform::Error&) {
    }
    if (!authentic)
        fail(Case::authenticationFailed);
    document.resize(ciphertext);
    return vault;
}

// Sends the pieces of a long write on their way to the disk as they are written, each once the one before it
// has arrived there: the flush that ends the write is left with about a piece to wait for rather than the
// whole, and no long flush runs between two looks at a stop. A file system that cannot do so leaves it all to
// that flush.
class WriteBack {
public:
    explicit WriteBack(int file) : file_(file) {}
    // The file's bytes up to `end` are written.
    void wrote(off_t end) {
        // Waits for what the call before began, then begins what was written since.
        static_cast<void>(::sync_file_range(file_, lastBegun_, end - lastBegun_,
                                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE));
        lastBegun_ = begunTo_;
        begunTo_ = end;
    }

private:
    int file_;
    off_t lastBegun_ = 0; // where the part that the last call began starts
    off_t begunTo_ = 0;   // and ends
};

// Seals `document` into a vault's bytes and writes them to `file` a piece at a time: each piece is sealed in
// a buffer of its own (the document stays as it is), written, and sent on its way to the disk. `stopIfAsked`
// comes before each piece and before the tag.
void sealInPieces(int file, std::string_view document, std::string_view key, const StopIfAsked& stopIfAsked) {
    std::optional<platform::crypto::AesGcmSealer> sealer;
    try {
        sealer.emplace(key, LibraryVault::kHeader);
    } catch (const platform::Error&) {
        fail(Case::authenticationFailed);
    }
    WriteBack writeBack(file);
    off_t written = 0;
    const auto write = [&](std::string_view bytes) {
        if (!platform::writeAll(file, bytes))
            failWriting();
        written += static_cast<off_t>(bytes.size());
        writeBack.wrote(written);
    };
    write(std::string(LibraryVault::kHeader) + sealer->nonce());
    std::string piece;
    piece.reserve(std::min(kPiece, document.size()));
    for (std::size_t at = 0; at < document.size(); at += kPiece) {
        stopIfAsked();
        piece.assign(document.substr(at, kPiece));
        try {
            sealer->seal(std::span(piece.data(), piece.size()));
        } catch (const platform::Error&) {
            fail(Case::authenticationFailed);
        }
        write(piece);
    }
    stopIfAsked();
    std::string tag;
    try {
        tag = sealer->finish();
    } catch (const platform::Error&) {
        fail(Case::authenticationFailed);
    }
    write(tag);
}

// Gives the temporary file `temporary` the name `destination`, which must be free: by a second link and the
// removal of the first name, or, on a file system without hard links (FAT, exFAT), by a rename that never
// replaces. Either way a file that took the name meanwhile is never replaced. A file system that offers
// neither (FAT or exFAT through FUSE) cannot hold a vault; that is said.
void nameWithoutReplacing(int folder, const std::string& temporary, const std::string& destination) {
    if (::linkat(folder, temporary.c_str(), folder, destination.c_str(), 0) == 0) {
        if (::unlinkat(folder, temporary.c_str(), 0) != 0)
            fail(Case::storageUnavailable);
        return;
    }
    const bool noHardLinks = errno == EPERM || errno == ENOTSUP || errno == ENOSYS;
    if (!noHardLinks)
        fail(Case::storageUnavailable); // a vault that appeared meanwhile is not the system's refusal
    if (::renameat2(folder, temporary.c_str(), folder, destination.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
        fail(Case::namingUnsupported);
    fail(Case::storageUnavailable);
}

// Writes a new temporary file, flushes it, checks it when asked (given the folder and the temporary's name),
// then gives it the final name: by rename (replacing) or by link (never replacing). The destination changes
// only by that last step, and the temporary name never survives.
void atomicWrite(int folder, std::string_view name, bool replace, VaultMemory& memory,
                 const std::function<void(int file)>& writeContent,
                 const std::function<void(const std::string& temporary)>& checkWritten = {}) {
    std::string temporary;
    try {
        temporary = std::string(LibraryVault::kTemporaryPrefix) + platform::Uuid::random().string();
    } catch (const platform::Error&) {
        fail(Case::storageUnavailable);
    }
    // Named before it exists, so that a sweep of leftovers running meanwhile leaves it alone.
    const VaultMemory::InFlight inFlight(memory, temporary);
    platform::FileDescriptor file(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0)
        failWriting();
    struct RemoveTemporary {
        int folder;
        platform::FileDescriptor& file;
        const std::string& name;
        ~RemoveTemporary() {
            file.reset();
            ::unlinkat(folder, name.c_str(), 0);
        }
    } removeTemporary{folder, file, temporary};

    writeContent(file.get());
    if (::fsync(file.get()) != 0)
        failWriting();
    if (checkWritten)
        checkWritten(temporary);
    validate(folder, name);
    const std::string destination(name);
    if (replace) {
        if (::renameat(folder, temporary.c_str(), folder, destination.c_str()) != 0)
            failWriting();
    } else {
        nameWithoutReplacing(folder, temporary, destination);
    }
    ::fsync(folder); // the data is already durable; a failed folder flush changes nothing for the caller
}

void atomicWrite(int folder, std::string_view bytes, std::string_view name, bool replace,
                 VaultMemory& memory) {
    atomicWrite(folder, name, replace, memory, [bytes](int file) {
        if (!platform::writeAll(file, bytes))
            failWriting();
    });
}

// Seals the document that `buffer` holds after kBufferPrefix bytes into the vault's bytes, in that buffer,
// and writes them to `file` as they are sealed: a second thread seals each piece right ahead of the write, so
// that a vault costs little more to save than a plain library.
void sealAndWrite(int file, std::string& buffer, std::string_view key) {
    const std::string_view header = LibraryVault::kHeader;
    std::optional<platform::crypto::AesGcmSealer> sealer;
    try {
        sealer.emplace(key, header);
    } catch (const platform::Error&) {
        fail(Case::authenticationFailed);
    }
    const std::size_t end = buffer.size();                 // of the document
    buffer.append(platform::crypto::kAesGcmTagSize, '\0'); // the buffer does not move once sealing begins
    std::copy(header.begin(), header.end(), buffer.begin());
    std::copy(sealer->nonce().begin(), sealer->nonce().end(), buffer.begin() + header.size());

    // How far the bytes are sealed; kStopped when sealing failed.
    constexpr std::size_t kStopped = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> sealed{LibraryVault::kBufferPrefix};
    std::atomic<bool> stop{false};
    std::atomic<bool> sealFailed{false};
    const auto seal = [&] {
        try {
            for (std::size_t at = LibraryVault::kBufferPrefix; at < end && !stop;) {
                const std::size_t count = std::min(kPiece, end - at);
                sealer->seal(std::span(buffer.data() + at, count));
                at += count;
                sealed.store(at, std::memory_order_release);
                sealed.notify_one();
            }
            if (stop)
                return;
            const std::string tag = sealer->finish();
            std::copy(tag.begin(), tag.end(), buffer.data() + end);
            sealed.store(end + tag.size(), std::memory_order_release);
        } catch (const platform::Error&) {
            sealFailed = true;
            sealed.store(kStopped, std::memory_order_release);
        }
        sealed.notify_one();
    };
    std::jthread sealing;
    try {
        sealing = std::jthread(seal);
    } catch (const std::system_error&) { // no thread to be had: the whole is sealed before the write
        seal();
    }
    int writeError = 0;
    for (std::size_t at = 0; at < buffer.size();) {
        const std::size_t ready = sealed.load(std::memory_order_acquire);
        if (ready == kStopped)
            break;
        if (ready == at) {
            sealed.wait(ready, std::memory_order_acquire);
            continue;
        }
        if (!platform::writeAll(file, std::string_view(buffer.data() + at, ready - at))) {
            writeError = errno != 0 ? errno : EIO;
            break;
        }
        at = ready;
    }
    stop = true;
    if (sealing.joinable())
        sealing.join();
    if (sealFailed)
        fail(Case::authenticationFailed);
    if (writeError != 0) {
        errno = writeError;
        failWriting();
    }
}

// Removes "library.json".
void removePlaintext(int folder) {
    const std::string name(LibraryVault::kPlaintextName);
    if (::unlinkat(folder, name.c_str(), 0) != 0)
        fail(Case::cleanupFailed);
    ::fsync(folder);
}

// Removes "library.json" only when it holds exactly `document`.
void removeMatchingPlaintext(int folder, std::string_view document) {
    const auto plaintext = read(folder, LibraryVault::kPlaintextName, LibraryVault::kMaximumDocumentSize);
    if (!plaintext)
        return;
    if (*plaintext != document)
        fail(Case::plaintextConflict);
    removePlaintext(folder);
}

// Which file a name holds and when it last changed: the same while nothing replaced, wrote, truncated or
// relinked it.
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    friend bool operator==(const FileVersion& a, const FileVersion& b) {
        const auto same = [](const timespec& x, const timespec& y) {
            return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
        };
        return a.device == b.device && a.inode == b.inode && a.size == b.size &&
               same(a.modified, b.modified) && same(a.changed, b.changed);
    }
};

// Nothing when the name holds no file that can be looked at.
std::optional<FileVersion> versionAt(int folder, std::string_view name) {
    struct stat st {};
    if (::fstatat(folder, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FileVersion{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

void validateLibraryFiles(int folder) {
    validate(folder, LibraryVault::kPlaintextName);
    validate(folder, LibraryVault::kVaultName);
}

// A name atomicWrite gives its temporary files: the prefix and a UUID in its upper-case form, nothing else.
bool isTemporaryName(std::string_view name) {
    if (!name.starts_with(LibraryVault::kTemporaryPrefix))
        return false;
    const std::string_view id = name.substr(LibraryVault::kTemporaryPrefix.size());
    const auto uuid = platform::Uuid::parse(id);
    return uuid && uuid->string() == id;
}

// Removes the temporary files that interrupted writes left in the folder: regular files of this user with
// this program's temporary names. Each holds a whole copy of a library, before encryption too. Best effort:
// a file that cannot be removed stays, and the next successful write tries again.
void removeTemporaries(int folder, const VaultMemory& memory) {
    const std::optional<std::vector<std::string>> names = platform::entryNames(folder);
    if (!names)
        return;
    bool removed = false;
    for (const std::string& name : *names) {
        if (!isTemporaryName(name) || memory.isInFlight(name))
            continue; // another file, or a write of this process under way
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        // Also when a second name links it: an enabling cut short between its link and its unlink leaves
        // the temporary name on the new vault, whose own name then stays.
        removed = ::unlinkat(folder, name.c_str(), 0) == 0 || removed;
    }
    if (removed)
        ::fsync(folder);
}

} // namespace

LibraryVault::VaultError::VaultError(Case errorCase, const std::string& reason)
    : Error(message(errorCase, reason)), case_(errorCase) {}

std::string LibraryVault::VaultError::message(Case errorCase, const std::string& reason) {
    if (errorCase == Case::storageUnavailable && !reason.empty())
        return "The library could not be safely read or written (" + reason +
               "). Existing library data has been preserved.";
    switch (errorCase) {
    case Case::keyUnavailable:
        return "The library encryption key is unavailable. Unlock " +
               std::string(platform_words::kThisMachine) + "'s " + std::string(platform_words::kKeychain) +
               "; an existing encrypted library will not be reset.";
    case Case::authenticationFailed:
        return "The encrypted library could not be authenticated. Its contents have not been replaced.";
    case Case::invalidEnvelope:
        return "The encrypted library format is invalid or unsupported. Its contents have not been replaced.";
    case Case::unsafeFile:
        return "The library location must contain private regular files owned by this user, without links.";
    case Case::storageUnavailable:
        return "The library could not be safely read or written. Existing library data has been preserved.";
    case Case::tooLarge:
        return "The library exceeds the supported storage size. Existing library data has been preserved.";
    case Case::noLibrary:
        return "Save the library before enabling encryption.";
    case Case::cleanupFailed:
        return "The encrypted library is ready, but the previous plaintext library could not be removed.";
    case Case::plaintextConflict:
        return "Both encrypted and plaintext libraries exist with different contents. The encrypted library "
               "is "
               "authoritative; both files have been preserved for review.";
    case Case::namingUnsupported:
        return "The file system of the library folder cannot hold an encrypted library: it can neither link "
               "a "
               "file to a second name nor rename one without replacing another, which the encrypted library "
               "needs to take its name safely. The library stays unencrypted.";
    }
    return {};
}

LibraryVault::VaultError LibraryVault::VaultError::folderRefused(const std::string& sentence) {
    return VaultError(Said{}, sentence);
}

LibraryVault::VaultError::VaultError(Said, const std::string& sentence)
    : Error(sentence), case_(Case::unsafeFile), aboutFolder_(true) {}

void LibraryVault::setFolderNotPrivate(FolderNotPrivate told) {
    memory_->setFolderNotPrivate(std::move(told));
}

LibraryVault::LibraryVault(std::filesystem::path root, LoadKey loadKey, SaveKey saveKey)
    : root_(platform::paths::standardized(root.string())), loadKey_(std::move(loadKey)),
      saveKey_(std::move(saveKey)), memory_(std::make_shared<Memory>()) {}

LibraryVault LibraryVault::withKeychain(std::filesystem::path root, const KeychainService& keychain) {
    std::string account = keyAccount(root);
    LoadKey loadKey = [keychain, account](platform::UnlockPrompt prompt) -> std::optional<std::string> {
        const std::string text = keychain.load(account, prompt);
        if (text.empty())
            return std::nullopt;
        auto key = platform::crypto::base64Decode(text);
        if (!key || key->size() != platform::crypto::kAes256KeySize)
            throw VaultError(Case::keyUnavailable);
        return key;
    };
    SaveKey saveKey = [keychain, account](const std::string& key) {
        keychain.save(platform::crypto::base64Encode(key), account);
    };
    return LibraryVault(std::move(root), std::move(loadKey), std::move(saveKey));
}

std::string LibraryVault::keyAccount(const std::filesystem::path& root) {
    return std::string(kKeyAccountPrefix) +
           platform::crypto::sha256Hex(platform::paths::standardized(root.string()));
}

std::optional<std::string> LibraryVault::load() const {
    struct stat st {};
    if (::lstat(root_.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail(Case::storageUnavailable);
    }
    return withRoot(root_, Missing::noLibrary, *memory_, [&](int folder) -> std::optional<std::string> {
        validateLibraryFiles(folder);
        const auto vault = openVaultFile(folder);
        // A plaintext copy beside a vault is stale and never read.
        if (!vault)
            return read(folder, kPlaintextName, kMaximumDocumentSize);
        return openAndRemember(*vault, existingKey(loadKey_));
    });
}

std::string LibraryVault::openAndRemember(const platform::private_files::OpenedFile& vault,
                                          std::string_view key, const std::function<bool()>& stopped) const {
    OpenedVault opened = readVault(vault, key, stopped);
    memory_->remember(key, std::move(opened.shape));
    return std::move(opened.document);
}

void LibraryVault::save(std::string_view document) const {
    if (document.size() > kMaximumDocumentSize)
        fail(Case::tooLarge);
    std::string buffer;
    buffer.reserve(kBufferPrefix + document.size() + kBufferSuffix);
    buffer.resize(kBufferPrefix);
    buffer += document;
    write(buffer, platform::UnlockPrompt::allowed, true);
}

void LibraryVault::saveBuffer(std::string& buffer, platform::UnlockPrompt prompt) const {
    write(buffer, prompt, false);
}

void LibraryVault::write(std::string& buffer, platform::UnlockPrompt prompt, bool create) const {
    if (buffer.size() < kBufferPrefix)
        fail(Case::storageUnavailable);
    const std::string_view document = std::string_view(buffer).substr(kBufferPrefix);
    if (document.size() > kMaximumDocumentSize)
        fail(Case::tooLarge);
    withRoot(root_, create ? Missing::create : Missing::unavailable, *memory_, [&](int folder) {
        validateLibraryFiles(folder);
        const auto current = vaultShape(folder);
        if (!current) {
            atomicWrite(folder, document, kPlaintextName, true, *memory_);
        } else {
            const std::string key = existingKey(loadKey_, prompt);
            // Only a vault this process has not seen with this key is opened first: opening it proves the
            // key, so a wrong or replaced key never overwrites it.
            if (!memory_->knows(key, *current)) {
                if (const auto vault = openVaultFile(folder))
                    openAndRemember(*vault, key);
            }
            atomicWrite(folder, kVaultName, true, *memory_,
                        [&](int file) { sealAndWrite(file, buffer, key); });
            memory_->remember(key, VaultMemory::shapeOf(buffer));
        }
        removeTemporaries(folder, *memory_);
    });
}

void LibraryVault::enableEncryption(const std::function<bool()>& stopped) const {
    // Asked inside every long step up to the instant the vault takes its name (between the pieces of the
    // plain library's reads, between the keyring's calls, before each piece is encrypted, written and sent
    // to the disk, between the pieces of the read-back and its comparisons), so that a quit ends it within a
    // piece's work on a loaded machine too: stopped, the library stays plain and whole, with no vault beside
    // it. Once the vault has its name, removing the plain copy is the next step: a kill or a quit leaves no
    // plain copy beside a finished vault for long.
    const std::function<bool()> asked = stopped ? stopped : [] { return false; };
    const StopIfAsked stopIfAsked = [&asked] {
        if (asked())
            throw platform::CancellationError();
    };
    withRoot(root_, Missing::noLibrary, *memory_, [&](int folder) {
        validateLibraryFiles(folder);
        if (const auto vault = openVaultFile(folder)) {
            // Already encrypted: enabling again retries the removal of a matching plaintext copy.
            removeMatchingPlaintext(folder, openAndRemember(*vault, existingKey(loadKey_)));
            removeTemporaries(folder, *memory_);
            return;
        }
        const std::optional<std::string> plaintext =
            read(folder, kPlaintextName, kMaximumDocumentSize, stopIfAsked);
        if (!plaintext)
            fail(Case::noLibrary);
        stopIfAsked();
        std::string key;
        try {
            key = keyForNewVault(loadKey_, saveKey_, stopIfAsked);
        } catch (const VaultError&) {
            // A quit tells the keyring to stop prompting, and from then on it refuses to store (or to unlock
            // for) the key: a key it did not give once the quit began is the quit's doing.
            stopIfAsked();
            throw;
        }
        stopIfAsked();
        // Before the file that becomes the vault has the vault's name, it is read back and opened as a start
        // would read it (only a vault that holds the library takes the name), and the plain copy is read
        // again: the removal that follows the naming needs no long read, which a kill or a quit would cut.
        struct stat checked {};
        std::optional<FileVersion> plainChecked; // the plain copy, as it held what the vault holds
        const auto check = [&](const std::string& temporary) {
            stopIfAsked(); // before the read-back; the temporary file goes with the stop
            const auto written = openVaultFile(folder, temporary);
            if (!written || ::fstat(written->file.get(), &checked) != 0)
                fail(Case::authenticationFailed);
            if (!equalInPieces(openAndRemember(*written, key, asked), *plaintext, stopIfAsked))
                fail(Case::authenticationFailed);
            const auto before = versionAt(folder, kPlaintextName);
            if (before && holds(folder, kPlaintextName, *plaintext, stopIfAsked) &&
                versionAt(folder, kPlaintextName) == before)
                plainChecked = before;
            stopIfAsked();
        };
        // Linked, not renamed: a vault that appeared meanwhile is never overwritten.
        atomicWrite(
            folder, kVaultName, false, *memory_,
            [&](int file) { sealInPieces(file, *plaintext, key, stopIfAsked); }, check);
        // The name holds the file that was checked (nothing replaced the temporary before its link).
        struct stat named {};
        const std::string vaultName(kVaultName);
        if (::fstatat(folder, vaultName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != checked.st_dev || named.st_ino != checked.st_ino)
            fail(Case::authenticationFailed);
        // Unchanged since the check, the plain copy holds what the vault holds; changed, it is read and
        // compared again.
        if (plainChecked && versionAt(folder, kPlaintextName) == plainChecked)
            removePlaintext(folder);
        else
            removeMatchingPlaintext(folder, *plaintext);
        // Temporaries of earlier interrupted saves are plaintext copies too.
        removeTemporaries(folder, *memory_);
    });
}

void LibraryVault::removeLeftovers() const {
    struct stat st {};
    if (::lstat(root_.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return;
        fail(Case::storageUnavailable);
    }
    withRoot(root_, Missing::noLibrary, *memory_, [&](int folder) {
        removeTemporaries(folder, *memory_);
        validateLibraryFiles(folder);
        // Opened, but read only when a plaintext copy lies beside it: an ordinary start reads the vault once.
        const auto vault = openVaultFile(folder);
        if (!vault)
            return;
        const auto plaintext = read(folder, kPlaintextName, kMaximumDocumentSize);
        if (!plaintext)
            return;
        // The enabling that wrote this vault was cut short before it removed the plaintext it encrypted.
        if (openAndRemember(*vault, existingKey(loadKey_)) == *plaintext)
            removeMatchingPlaintext(folder, *plaintext);
    });
}

} // namespace vellorquin
