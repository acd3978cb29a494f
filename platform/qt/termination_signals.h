#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QSocketNotifier;

namespace platform {

// Turns SIGTERM and SIGINT into calls on the GUI thread. The handlers only write the signal's number to a
// pipe (the one thing a handler may safely do); a notifier on the event loop reads it and calls `onSignal`
// once per signal received. One instance per process; the default handlers return when it is destroyed.
//
// With a deadline, a thread of its own also learns of the first signal from the handler and ends the process
// by that signal once the deadline has passed since, should the process still run then: the event loop may
// never get to the signal while the GUI thread is busy, and the orderly quit may hang. Once armed, the
// deadline holds through this object's destruction, over the rest of the program's end.
//
// A program that must never be ended by their default action calls holdTerminationSignals() first thing: a
// signal sent to the process before the watcher exists then waits for it, and reaches it once it is made.
class TerminationSignals final : public QObject {
public:
    explicit TerminationSignals(std::function<void(int signalNumber)> onSignal, QObject* parent = nullptr);
    TerminationSignals(std::function<void(int signalNumber)> onSignal, std::chrono::milliseconds deadline,
                       QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    TerminationSignals(std::function<void(int signalNumber)> onSignal,
                       std::optional<std::chrono::milliseconds> deadline, QObject* parent);
    void drain();

    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::optional<std::thread> deadline_;
    std::shared_ptr<std::atomic<int>> deadlineState_; // waiting, armed by a signal, or stopped here
    int stopDeadline_ = -1;                           // closing it stops a deadline that no signal has armed
};

// From now on SIGTERM and SIGINT, whichever thread of the process takes them (those that libraries started
// before main included), are noted by a handler in the pipe that the next TerminationSignals reads: one sent
// before it exists waits for it instead of ending the process. Async-signal-safe only in what the handler
// does; called once, from the main thread, before any watcher.
void holdTerminationSignals() noexcept;

// Ends the process with `status` once `within` has passed, should it still run then (its end held up by work
// that never returns, a write to a disk that does not answer), saying `why` on standard error first. For a
// quit that the user chose not to wait for: the rest of the program's end is bounded, as a signal's deadline
// bounds it.
void endProcessWithin(std::chrono::milliseconds within, std::string why, int status);

} // namespace platform
