// The store over the library of a folder (`<folder>/Library`, plain or encrypted under the key in
// `<folder>/key`) in a process that then aborts, for the tests of what its core dump holds. Core dumps are
// allowed as far as the hard limit lets (as after `ulimit -c unlimited`); the text of
// `<folder>/dictation.txt` becomes a history entry that is not saved yet. Prints "dumpable <0 or 1>" as the
// store reads the library's key, which comes before anything of the vault is decrypted, and again before it
// aborts.
#include "app/core/app_store.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: core_dump_probe <folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CORE, &limit);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    ::setenv("LUMARET_RESOURCES_DIR", (folder / "resources").c_str(), 1);

    platform::ManualMainQueue queue;
    vellorquin::doubles::AppStoreDoubles doubles(queue, folder / "Models");
    vellorquin::AppStore::Options options;
    options.root = folder / "Library";
    options.startDesktop = false;
    options.loadCredentials = false;
    options.libraryVault = vellorquin::LibraryVault(
        folder / "Library",
        [key = folder / "key"](platform::UnlockPrompt) -> std::optional<std::string> {
            if (!std::filesystem::exists(key))
                return std::nullopt;
            std::cout << "dumpable " << ::prctl(PR_GET_DUMPABLE) << std::endl;
            return testing_support::readFile(key);
        },
        nullptr);
    vellorquin::AppStore store(queue, doubles.services(), std::move(options));
    queue.runUntilIdle();
    vellorquin::Transcript dictation;
    dictation.title = "Dictation";
    dictation.raw = dictation.text = testing_support::readFile(folder / "dictation.txt");
    store.updateLibrary([&dictation](vellorquin::LibraryState& library) {
        library.history.insert(library.history.begin(), dictation);
    });
    std::cout << "dumpable " << ::prctl(PR_GET_DUMPABLE) << std::endl;
    std::abort();
}
