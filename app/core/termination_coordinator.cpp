#include "app/core/termination_coordinator.h"

namespace vellorquin {
namespace {

platform::Task<void> sleepUntilDeadline() {
    co_await platform::sleepFor(TerminationCoordinator::kDeadline);
}

} // namespace

TerminationCoordinator::TerminationCoordinator(platform::MainQueue& queue, Cleanup cleanup, Reply reply,
                                               WaitForDeadline waitForDeadline)
    : queue_(queue), cleanup_(std::move(cleanup)),
      waitForDeadline_(waitForDeadline ? std::move(waitForDeadline) : WaitForDeadline(&sleepUntilDeadline)),
      reply_(std::move(reply)) {}

TerminationCoordinator::~TerminationCoordinator() {
    lifetime_.reset();
    deadlineTask_.cancel();
}

TerminationCoordinator::Decision TerminationCoordinator::requestTermination(Request request) {
    if (state_ == State::timedOut || state_ == State::ready)
        return Decision::now; // the quit has given up already, or its cleanup has ended
    // One deadline per cleanup, from the first request that cannot wait longer. Started before the cleanup,
    // so that its time runs from the request and not from where the cleanup's first steps leave it.
    if (request == Request::system && !deadlineTask_.isValid())
        deadlineTask_ = platform::spawn(queue_, [this] { return runDeadline(); });
    if (state_ == State::idle) {
        state_ = State::cleaning;
        cleanupTask_ = platform::spawn(queue_, [this] { return runCleanup(); });
    }
    return Decision::later;
}

platform::Task<void> TerminationCoordinator::runCleanup() {
    const std::weak_ptr<int> alive = lifetime_;
    const Cleanup cleanup = cleanup_; // kept by this frame, whatever happens to the coordinator
    bool success = true;
    try {
        auto cleaning = cleanup();
        co_await std::move(cleaning);
    } catch (...) {
        success = false;
    }
    if (!alive.expired())
        finish(success);
}

platform::Task<void> TerminationCoordinator::runDeadline() {
    const std::weak_ptr<int> alive = lifetime_;
    const WaitForDeadline waitForDeadline = waitForDeadline_;
    try {
        auto waiting = waitForDeadline();
        co_await std::move(waiting);
    } catch (...) {
        co_return; // cancelled: the cleanup ended first
    }
    if (alive.expired() || state_ != State::cleaning)
        co_return;
    // The quit gives up: the cleanup is not cancelled, but the program ends without waiting for it.
    state_ = State::timedOut;
    deadlineTask_ = {};
    reply_(true);
}

void TerminationCoordinator::finish(bool success) {
    const State before = state_;
    state_ = success ? State::ready : State::idle;
    deadlineTask_.cancel();
    deadlineTask_ = {};
    cleanupTask_ = {};
    // After a timeout the pending request was already answered.
    if (before == State::cleaning)
        reply_(success);
}

} // namespace vellorquin
