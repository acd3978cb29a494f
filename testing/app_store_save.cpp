// The program that the save's failure tests run while a step of its save is refused from outside: a store
// over the application's test doubles on a library folder, which adds the vocabulary entry "Lumaret" as the
// Vocabulary page's Add does, tries the save again at each retry interval until the disk holds it (three
// times at most), and then adds "Corvenna" the same way. Before the first change the library folder is
// loosened (0755), so that the save sets its permissions again.
//   app_store_save <library folder> <models folder> [encrypted | keyring]
// With "encrypted" the library is encrypted once the store has started; with "keyring" as well, and the
// keyring refuses every lookup from the first change until the program has said what that save left, then
// comes back as an unlock does. It prints "changing" before the first change and, after the start and each
// save, what a user would see, each block ending with its status:
//   <when>                          "started", "after the save", "after a retry", "after the second save"
//   shown: <phrases, ", " between>  the vocabulary in the window
//   on disk: <phrases>              the vocabulary of the library file, read anew
//   quit warns: yes | no            whether a quit asked for now warns that changes would be lost
//   status: <the status line>
// What the store says goes to standard error, as the program's does.
#include "app/core/app_store.h"
#include "platform/crypto.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/platform/manual_main_queue.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

std::string phrases(const vellorquin::Vocabulary& vocabulary) {
    std::string listed;
    for (const vellorquin::VocabularyEntry& entry : vocabulary)
        listed += (listed.empty() ? "" : ", ") + entry.phrase;
    return listed;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 4 ? argv[3] : "";
    if (argc < 3 || argc > 4 || (argc == 4 && mode != "encrypted" && mode != "keyring")) {
        std::cerr << "usage: app_store_save <library folder> <models folder> [encrypted | keyring]\n";
        return 2;
    }
    const bool keyringRefuses = mode == "keyring";
    const std::filesystem::path root(argv[1]);
    platform::ManualMainQueue queue;
    {
        vellorquin::doubles::AppStoreDoubles doubles(queue, argv[2]);
        const std::shared_ptr<platform::MemorySecretStore> keyring = doubles.secrets;
        vellorquin::AppStore::Options options;
        options.root = root;
        options.startDesktop = false;
        vellorquin::AppStore store(queue, doubles.services(), std::move(options));
        if (!queue.runUntilIdle())
            return 1;
        if (!mode.empty()) {
            store.enableTranscriptEncryption();
            if (!queue.runUntilIdle() || !store.transcriptEncryptionEnabled())
                return 1;
        }
        // The disk is read with the key the keyring holds now, also while it refuses the store.
        const vellorquin::KeychainService keychain(*keyring);
        const std::string keyText = keychain.load(vellorquin::LibraryVault::keyAccount(root));
        const std::optional<std::string> key =
            keyText.empty() ? std::nullopt : platform::crypto::base64Decode(keyText);
        const vellorquin::LibraryVault disk(root, [key](platform::UnlockPrompt) { return key; }, {});
        const auto say = [&](std::string_view when) {
            std::cout << when << std::endl; // first, and flushed: what the test does next may depend on it
            std::string onDisk;
            try {
                if (const std::optional<std::string> bytes = disk.load())
                    onDisk = phrases(vellorquin::LibraryState::decode(*bytes).vocabulary);
            } catch (const std::exception& failure) {
                onDisk = std::string("(unreadable: ") + failure.what() + ")";
            }
            std::cout << "shown: " << phrases(store.library().vocabulary) << "\non disk: " << onDisk
                      << "\nquit warns: " << (store.unsavedLibrary() ? "yes" : "no")
                      << "\nstatus: " << store.status() << std::endl;
            return onDisk;
        };
        const auto add = [&](const char* phrase) {
            vellorquin::VocabularyEntry entry;
            entry.phrase = phrase;
            store.updateLibrary(
                [&entry](vellorquin::LibraryState& library) { library.vocabulary.push_back(entry); });
            store.saveLibrary();
            return queue.runUntilIdle();
        };

        say("started");
        ::chmod(root.c_str(), 0755); // refused where the folder's file system keeps no permissions
        if (keyringRefuses)
            keyring->failLookups(platform::secret_status::kNotAvailable);
        std::cout << "changing" << std::endl;
        if (!add("Lumaret"))
            return 1;
        std::string onDisk = say("after the save");
        for (int retry = 0; retry < 3 && onDisk.find("Lumaret") == std::string::npos; ++retry) {
            if (keyringRefuses && retry == 0)
                keyring->unlock();
            else
                queue.advance(vellorquin::AppStore::kSaveRetryInterval);
            if (!queue.runUntilIdle())
                return 1;
            onDisk = say("after a retry");
        }
        if (!add("Corvenna"))
            return 1;
        say("after the second save");
    }
    return queue.runUntilIdle() ? 0 : 1;
}
