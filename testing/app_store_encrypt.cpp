// The program that the encryption's quit tests start, hold at a step of "Encrypt library" from outside, and
// stop there with a termination signal: a store over the application's test doubles on a library folder,
// asked to encrypt it, which quits on SIGTERM as the program does (the store's clean-up, then the end) and
// otherwise ends once the encryption has ended.
//   app_store_encrypt <library folder> <models folder> [hold-key]
// It prints "encrypting" once it has asked for the encryption. With "hold-key" the key's lookup, once the
// keyring has answered it, waits until the quit has begun; the program prints "asking the keyring" once it
// waits so. It prints "quitting" once the quit has begun, and at
// its end "asked of the keyring once quitting: " and how many lookups and stores were asked of the keyring
// after the quit told it to stop prompting. What the store says goes to standard error, as the program's
// does.
#include "app/core/app_store.h"
#include "platform/task.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/eventually.h"
#include "testing/platform/manual_main_queue.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

// Written by the termination signal's handler (1) or at the end when no quit came (0); read by the thread
// that passes it on to the main thread.
int signalPipe[2] = {-1, -1};

void terminationAsked(int) {
    const char quit = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &quit, 1);
}

} // namespace

int main(int argc, char** argv) {
    const bool holdKey = argc == 4 && std::string_view(argv[3]) == "hold-key";
    if (argc != 3 && !holdKey) {
        std::cerr << "usage: app_store_encrypt <library folder> <models folder> [hold-key]\n";
        return 2;
    }
    // A handler, not a blocked signal: threads that libraries start before main do not block it.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return 1;
    struct sigaction termination {};
    termination.sa_handler = terminationAsked;
    sigemptyset(&termination.sa_mask);
    ::sigaction(SIGTERM, &termination, nullptr);

    platform::ManualMainQueue queue;
    std::atomic<bool> quitAsked{false};
    std::thread waiter([&] {
        char received = 0;
        while (::read(signalPipe[0], &received, 1) < 0) {
        }
        if (received == 1) {
            quitAsked = true;
            queue.post([] {}); // wakes the main thread
        }
    });
    bool ended = false;
    {
        vellorquin::doubles::AppStoreDoubles doubles(queue, argv[2]);
        const std::shared_ptr<platform::MemorySecretStore> keyring = doubles.secrets;
        vellorquin::AppStore::Options options;
        options.root = std::filesystem::path(argv[1]);
        vellorquin::AppStore store(queue, doubles.services(), std::move(options));
        if (queue.runUntilIdle()) {
            if (holdKey)
                keyring->holdLookups();
            store.enableTranscriptEncryption();
            std::cout << "encrypting" << std::endl;
            if (holdKey && testing_support::eventually([&] { return keyring->heldLookups() > 0; }))
                std::cout << "asking the keyring" << std::endl;
            std::optional<platform::TaskHandle<void>> cleanup;
            bool told = false;
            for (;;) {
                if (quitAsked && !cleanup)
                    cleanup = platform::spawn(queue, [&store] { return store.prepareForTermination(); });
                if (cleanup && !told && store.isTerminating()) {
                    if (holdKey)
                        keyring->releaseLookups();
                    std::cout << "quitting" << std::endl;
                    told = true;
                }
                ended = cleanup ? cleanup->isDone() : !store.busy();
                if (ended || !queue.runOne())
                    break;
            }
        }
        std::cout << "asked of the keyring once quitting: " << keyring->askedOncePromptsStopped()
                  << std::endl;
    }
    if (!quitAsked) {
        const char noQuit = 0;
        [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &noQuit, 1);
    }
    waiter.join();
    return ended && queue.runUntilIdle() ? 0 : 1;
}
