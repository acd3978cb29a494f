#include "app/library/library_writer.h"

#include "app/library/library_state.h"
#include "platform/main_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

namespace vellorquin {

// What the main thread and the writer's thread share.
struct LibraryWriter::Shared {
    using Job = std::function<void(const LibraryVault&)>;
    struct Work {
        std::variant<std::shared_ptr<const LibraryState>, Job> what;
        std::vector<Done> done;
        std::optional<platform::ExternalWork> external;
        platform::UnlockPrompt prompt = platform::UnlockPrompt::allowed;
        std::function<void()> writtenBefore; // returns once what must reach the disk first has
    };

    Shared(LibraryVault libraryVault, Report onWritten)
        : vault(std::move(libraryVault)), report(std::move(onWritten)) {}

    const LibraryVault vault;
    const Report report;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Work> queued;
    bool writing = false;
    bool stopping = false;
};

namespace {

platform::UnlockPrompt eitherMayAsk(platform::UnlockPrompt a, platform::UnlockPrompt b) {
    return a == platform::UnlockPrompt::allowed ? a : b;
}

// The document in the one buffer the vault writes from: its room for the vault's header and nonce, then the
// encoded text.
std::string encodedForVault(const LibraryState& document) {
    std::string buffer(LibraryVault::kBufferPrefix, '\0');
    document.encodeInto(buffer);
    buffer.reserve(buffer.size() + LibraryVault::kBufferSuffix);
    return buffer;
}

} // namespace

LibraryWriter::LibraryWriter(platform::MainQueue& queue, LibraryVault vault, Report report)
    : queue_(queue), shared_(std::make_shared<Shared>(std::move(vault), std::move(report))) {
    thread_ = std::thread([shared = shared_, alive = std::weak_ptr<int>(alive_)] {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->changed.wait(lock, [&] { return shared->stopping || !shared->queued.empty(); });
            if (shared->queued.empty())
                break;
            Shared::Work work = std::move(shared->queued.front());
            shared->queued.pop_front();
            shared->writing = true;
            lock.unlock();

            std::exception_ptr failure;
            std::shared_ptr<const LibraryState> written;
            try {
                if (work.writtenBefore)
                    work.writtenBefore();
                if (auto* document = std::get_if<std::shared_ptr<const LibraryState>>(&work.what)) {
                    written = std::move(*document);
                    std::string buffer = encodedForVault(*written);
                    shared->vault.saveBuffer(buffer, work.prompt);
                } else {
                    std::get<Shared::Job>(work.what)(shared->vault);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            work.external->finish([alive, shared, written, done = std::move(work.done), failure] {
                if (alive.expired())
                    return;
                if (written && shared->report)
                    shared->report(written, failure);
                for (const Done& each : done)
                    if (each)
                        each(failure);
            });

            lock.lock();
            shared->writing = false;
            shared->changed.notify_all();
        }
    });
}

LibraryWriter::~LibraryWriter() {
    handOverNow();
    alive_.reset();
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->changed.notify_all();
    }
    // The thread ends once the queue is empty; what it posts afterwards finds no writer and does nothing.
    // Joined, not left to end on its own: what the thread holds until it ends (OpenSSL's random generator
    // for the temporary names and nonces of its writes) is freed before the program can end.
    thread_.join();
}

void LibraryWriter::save(std::shared_ptr<const LibraryState> document, Done done,
                         platform::UnlockPrompt prompt) {
    if (!turnDocument_) {
        ++waiting_;
        turnPrompt_ = platform::UnlockPrompt::never;
    }
    turnPrompt_ = eitherMayAsk(turnPrompt_, prompt);
    turnDocument_ = std::move(document);
    turnDone_.push_back(std::move(done));
    if (handOverPosted_)
        return;
    handOverPosted_ = true;
    queue_.post([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired() && turnDocument_)
            handOver();
    });
}

void LibraryWriter::handOverNow() {
    if (turnDocument_)
        handOver();
}

void LibraryWriter::run(std::function<void(const LibraryVault&)> job, Done done) {
    handOverNow(); // the saves asked for before it go first
    ++waiting_;
    std::vector<Done> each;
    each.push_back(counted(std::move(done)));
    std::function<void()> before = writtenBefore_ ? writtenBefore_() : nullptr;
    const std::lock_guard lock(shared_->mutex);
    shared_->queued.push_back({std::move(job), std::move(each), platform::ExternalWork(queue_),
                               platform::UnlockPrompt::allowed, std::move(before)});
    shared_->changed.notify_all();
}

void LibraryWriter::handOver() {
    handOverPosted_ = false;
    std::vector<Done> done;
    for (Done& each : turnDone_)
        done.push_back(std::move(each));
    turnDone_.clear();
    done.insert(done.begin(), counted({}));
    std::shared_ptr<const LibraryState> document = std::exchange(turnDocument_, nullptr);
    std::function<void()> before = writtenBefore_ ? writtenBefore_() : nullptr;

    const std::lock_guard lock(shared_->mutex);
    // A save that has not begun is replaced by this newer one: only the newest document needs writing, and
    // its outcome is theirs.
    if (!shared_->queued.empty() &&
        std::holds_alternative<std::shared_ptr<const LibraryState>>(shared_->queued.back().what)) {
        Shared::Work& waiting = shared_->queued.back();
        waiting.what = std::move(document);
        waiting.prompt = eitherMayAsk(waiting.prompt, turnPrompt_);
        waiting.writtenBefore = std::move(before);
        for (Done& each : done)
            waiting.done.push_back(std::move(each));
        return;
    }
    shared_->queued.push_back({std::move(document), std::move(done), platform::ExternalWork(queue_),
                               turnPrompt_, std::move(before)});
    shared_->changed.notify_all();
}

LibraryWriter::Done LibraryWriter::counted(Done done) {
    return [this, done = std::move(done)](const std::exception_ptr& failure) {
        --waiting_;
        if (done)
            done(failure);
    };
}

void LibraryWriter::waitUntilWritten() {
    handOverNow();
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->queued.empty() && !shared_->writing; });
}

} // namespace vellorquin
