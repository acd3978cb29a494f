#pragma once

#include "app/library/library_vault.h"

#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace platform {
class MainQueue;
}

namespace vellorquin {

struct LibraryState;

// Saves the library document off the main thread, in order: documents are encoded and written by one
// thread of their own, from immutable snapshots, and the newest document handed over is always the last
// one written. Saves asked for within one turn of the main queue become one save of the last of them, and a
// save still waiting while an earlier one writes is replaced by a newer one; every caller learns the outcome
// of the save that carried its document. Main thread only, but for the writer's own thread.
class LibraryWriter {
public:
    // Runs on the main queue once a save (or job) has ended: no failure when it is on disk, else what failed
    // (a LibraryVault::VaultError, or the encoder's platform::Error).
    using Done = std::function<void(const std::exception_ptr& failure)>;

    // Runs on the main queue once for each document written (or that failed), before the Done of its callers.
    using Report = std::function<void(const std::shared_ptr<const LibraryState>& document,
                                      const std::exception_ptr& failure)>;

    LibraryWriter(platform::MainQueue& queue, LibraryVault vault, Report report = {});
    // Writes everything handed over (the last document included), and ends the writer's thread, before it
    // returns; results are no longer delivered.
    ~LibraryWriter();
    LibraryWriter(const LibraryWriter&) = delete;
    LibraryWriter& operator=(const LibraryWriter&) = delete;

    // Saves the document after everything asked for before it. A save that carries several documents may ask
    // to unlock the key store when any of them may (see LibraryVault::saveBuffer).
    void save(std::shared_ptr<const LibraryState> document, Done done = {},
              platform::UnlockPrompt prompt = platform::UnlockPrompt::allowed);
    // Hands the save asked for in this turn to the writer's thread now rather than at the end of the turn: a
    // change too large to lose is on its way to the disk before the rest of the turn (the pages following
    // it) runs.
    void handOverNow();
    // Runs other work on the vault (turning encryption on) on the writer's thread, after every save asked for
    // before it and before any asked for after it.
    void run(std::function<void(const LibraryVault&)> job, Done done = {});
    // Whether a save or job has been asked for whose result has not been delivered yet.
    bool busy() const { return waiting_ > 0; }
    // Blocks until everything asked for so far has been written; for the end of the program.
    void waitUntilWritten();
    // Each save or job handed over from now on begins, on the writer's thread, once the wait that
    // `writtenBefore` gives as it is handed over has returned: what another writer was given before it (the
    // lists of recordings that a save refers to or drops) reaches the disk first.
    void writeAfter(std::function<std::function<void()>()> writtenBefore) {
        writtenBefore_ = std::move(writtenBefore);
    }

private:
    struct Shared;
    void handOver();
    // Counts the result as delivered, then passes it on.
    Done counted(Done done);

    platform::MainQueue& queue_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const LibraryState> turnDocument_; // the last document asked for in this turn
    platform::UnlockPrompt turnPrompt_ = platform::UnlockPrompt::never;
    std::vector<Done> turnDone_;
    std::function<std::function<void()>()> writtenBefore_;
    bool handOverPosted_ = false;
    int waiting_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::thread thread_; // started by the constructor, once the rest is in place
};

} // namespace vellorquin
