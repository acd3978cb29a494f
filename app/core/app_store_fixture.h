#pragma once

#include "app/core/app_store.h"
#include "platform/private_files.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/eventually.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/platform/memory_secret_store.h"
#include "testing/temp_dir.h"
#include "testing/transcript_printer.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace vellorquin {

// Reaches the store's private state where a test stands in for a member that other code provides.
class AppStoreTestPeer {
public:
    // What cancelling a capture does to the processing slot: the task is cancelled and the slot emptied.
    static void cancelProcessing(AppStore& store) {
        store.processingTask_.cancel();
        store.processingID_.reset();
        store.setIsProcessing(false);
    }
    static void beginTermination(AppStore& store) { store.isTerminating_ = true; }
    static void setLibraryWritable(AppStore& store, bool writable) { store.libraryWritable_ = writable; }
    // What a save or a start that finds the library folder's permissions refused for good does.
    static void libraryFolderNotPrivate(AppStore& store, const std::string& reason) {
        store.libraryFolderNotPrivate(reason);
    }
};

// A store over doubles, on a virtual-clock queue, in a fresh folder with its own configuration and
// resources folders, so that nothing of the user's environment reaches the test. The keyring outlives
// restarts of the store; every other double is made anew for each store.
class AppStoreFixture : public ::testing::Test {
protected:
    AppStoreFixture()
        : config_("XDG_CONFIG_HOME", (dir / "config").c_str()),
          data_("XDG_DATA_HOME", (dir / "data").c_str()),
          resources_("LUMARET_RESOURCES_DIR", (dir / "resources").c_str()) {}

    // Ends the store (which cancels its tasks, stopping any child program they run) and waits until the work
    // it started in the background has ended: no child program outlives the test, and no thread posts to the
    // queue once it is gone.
    ~AppStoreFixture() override {
        store.reset();
        EXPECT_TRUE(queue.runUntilIdle(false, testing_support::kHangLimit))
            << "background work still runs after the store ended";
    }

    std::filesystem::path root() const { return dir / "Library"; }

    AppStore::Options options() const {
        AppStore::Options options;
        options.root = root();
        return options;
    }

    // Starts a store over the current doubles (new ones when an earlier store took them) and lets its
    // start-up work run, unless `settle` is false.
    AppStore& start(AppStore::Options options, bool settle = true) {
        store.reset();
        if (handedOver_)
            doubles = makeDoubles();
        handedOver_ = true;
        doubles->secrets = secrets;
        store = std::make_unique<AppStore>(queue, services(), std::move(options));
        if (settle)
            queue.runUntilIdle();
        return *store;
    }
    AppStore& start() { return start(options()); }

    // The library file as the user's earlier run left it.
    void storeLibrary(const LibraryState& library) {
        platform::private_files::createDirectories(root());
        vault().save(library.encoded());
    }
    // The library file once the saves handed to the store's writer have ended.
    LibraryState savedLibrary() {
        EXPECT_TRUE(queue.runUntilIdle());
        return LibraryState::decode(vault().load().value());
    }
    LibraryVault vault() const { return LibraryVault::withKeychain(root(), keychain); }
    // A store over `library` in an encrypted vault, whose saves need the keyring, in a fresh library folder.
    AppStore& startEncrypted(const LibraryState& library) {
        store.reset();
        secrets->failLookups(platform::secret_status::kSuccess);
        std::filesystem::remove_all(root());
        storeLibrary(library);
        vault().enableEncryption();
        return start();
    }
    // Makes `first`, whose save the writer takes at once and fails on the locked keyring, then `second` while
    // that failure is still unanswered, saved after it with the keyring unlocked first when `secondSaved`;
    // runs until both have ended. Needs a store over an encrypted vault.
    void failFirstOfTwoSaves(const std::function<void()>& first, const std::function<void()>& second,
                             bool secondSaved) {
        secrets->failLookups(platform::secret_status::kNotAvailable);
        first();
        // The writer's lookup is answered but held, so that its failure is not posted before `second` has
        // run.
        secrets->holdLookups();
        queue.advance({}); // hands the document over
        const bool asked = testing_support::eventually([&] { return secrets->heldLookups() > 0; });
        if (asked) {
            if (secondSaved)
                secrets->failLookups(platform::secret_status::kSuccess);
            second();
        }
        secrets->releaseLookups();
        ASSERT_TRUE(asked) << "the writer never asked the keyring";
        ASSERT_TRUE(queue.runUntilIdle());
    }
    // Every later save is handed to the writer and fails there: a folder takes the library file's place. The
    // saves already handed over end first. repairWriting() puts the file back.
    void breakWriting() {
        EXPECT_TRUE(queue.runUntilIdle());
        std::error_code absent;
        std::filesystem::rename(root() / "library.json", dir / "library.json.kept", absent);
        std::filesystem::create_directory(root() / "library.json");
    }
    void repairWriting() {
        std::filesystem::remove(root() / "library.json");
        std::error_code absent;
        std::filesystem::rename(dir / "library.json.kept", root() / "library.json", absent);
    }

    // A resources folder whose worker program is present, and a model file beside it; gives the model's path.
    std::string installResidentRecogniser() {
        std::filesystem::create_directories(dir / "resources" / "bin");
        testing_support::writeFile(dir / "resources" / "bin" / "vellorquin-live", "#!/bin/sh\n");
        std::filesystem::permissions(dir / "resources" / "bin" / "vellorquin-live",
                                     std::filesystem::perms::owner_all);
        testing_support::writeFile(dir / "ggml-base.bin", "model");
        return (dir / "ggml-base.bin").string();
    }

    // The current doubles' services, with the store's wall clock following the queue's virtual clock.
    AppStore::Services services() {
        auto services = doubles->services();
        services.clock = [this] { return now(); };
        return services;
    }
    // The store's wall clock in tests: the real time when the test began, moved on by the queue's virtual
    // clock only.
    platform::Date now() const {
        return clockStart_.adding(std::chrono::duration<double>(queue.now() - queueStart_).count());
    }

    testing_support::TempDir dir;

private:
    testing_support::ScopedEnv config_;
    testing_support::ScopedEnv data_;
    testing_support::ScopedEnv resources_;
    bool handedOver_ = false;

protected:
    platform::ManualMainQueue queue;
    platform::MainQueue::TimePoint queueStart_ = queue.now();
    platform::Date clockStart_ = platform::Date::now();
    std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
    KeychainService keychain{*secrets};
    std::unique_ptr<doubles::AppStoreDoubles> makeDoubles() {
        return std::make_unique<doubles::AppStoreDoubles>(queue, dir / "Models");
    }
    std::unique_ptr<doubles::AppStoreDoubles> doubles = makeDoubles();
    std::unique_ptr<AppStore> store;
};

} // namespace vellorquin
