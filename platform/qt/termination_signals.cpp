#include "platform/qt/termination_signals.h"

#include "platform/error.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

// The pipe of the signals' numbers, made by the hold or by the watcher, whose notifier reads it.
std::atomic<int> writeEnd{-1};
int readEnd = -1;
std::atomic<int> deadlineWriteEnd{-1}; // the deadline's thread reads the other end
// The first signal since the pipe was made: one that came before the deadline's pipe was there arms it too.
std::atomic<int> firstSignal{0};
std::atomic<bool> watched{false};
constexpr std::array kSignals{SIGTERM, SIGINT};

extern "C" void writeSignalNumber(int signalNumber) {
    const int saved = errno;
    // Noted before the deadline's pipe is looked at, which the watcher makes before it looks at this: one of
    // the two sees the other's.
    int none = 0;
    firstSignal.compare_exchange_strong(none, signalNumber);
    const auto byte = static_cast<unsigned char>(signalNumber);
    for (const std::atomic<int>* end : {&writeEnd, &deadlineWriteEnd}) {
        const int fd = end->load();
        if (fd >= 0) [[maybe_unused]]
            auto written = ::write(fd, &byte, 1); // a full pipe drops the signal: one is pending
    }
    errno = saved;
}

bool setHandler(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(signalNumber, &action, nullptr) == 0;
}

std::array<int, 2> makePipe(int flags) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC | flags) != 0)
        throwErrno("Could not create the signal pipe");
    return fds;
}

// Ends the process as the signal does by default, for whoever sent it to see.
[[noreturn]] void endBy(int signalNumber) {
    constexpr std::string_view kMessage =
        "The quit did not end within its deadline after a termination signal.\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, kMessage.data(), kMessage.size());
    setHandler(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

// The states of a deadline.
constexpr int kWaiting = 0;
constexpr int kArmed = 1;
constexpr int kStopped = 2;

// Waits for the first signal, or for `stop` to close first; after a signal, the deadline.
void watchDeadline(int signalPipe, int stop, std::chrono::milliseconds deadline,
                   const std::shared_ptr<std::atomic<int>>& state) {
    std::array<pollfd, 2> fds{pollfd{signalPipe, POLLIN, 0}, pollfd{stop, POLLIN, 0}};
    while (::poll(fds.data(), fds.size(), -1) < 0 && errno == EINTR) {
    }
    unsigned char signalNumber = 0;
    int expected = kWaiting;
    if (fds[1].revents != 0 || ::read(signalPipe, &signalNumber, 1) != 1 ||
        !state->compare_exchange_strong(expected, kArmed)) {
        ::close(signalPipe);
        ::close(stop);
        return;
    }
    std::this_thread::sleep_for(deadline);
    endBy(signalNumber);
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : TerminationSignals(std::move(onSignal), std::nullopt, parent) {}

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, std::chrono::milliseconds deadline,
                                       QObject* parent)
    : TerminationSignals(std::move(onSignal), std::optional(deadline), parent) {}

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal,
                                       std::optional<std::chrono::milliseconds> deadline, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (watched.exchange(true))
        throw Error("Termination signals are already being watched.");
    try {
        // The pipe the hold made holds the signals that came since, for the notifier to read.
        if (writeEnd.load() < 0) {
            const std::array<int, 2> fds = makePipe(O_NONBLOCK);
            readEnd = fds[0];
            writeEnd.store(fds[1]);
        }
        notifier_ = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
        if (deadline) {
            const std::array<int, 2> signalPipe = makePipe(O_NONBLOCK);
            const std::array<int, 2> stop = makePipe(0);
            deadlineState_ = std::make_shared<std::atomic<int>>(kWaiting);
            deadline_.emplace(watchDeadline, signalPipe[0], stop[0], *deadline, deadlineState_);
            stopDeadline_ = stop[1];
            deadlineWriteEnd.store(signalPipe[1]);
            // A signal held until now arms the deadline too.
            if (const int held = firstSignal.load(); held != 0) {
                const auto byte = static_cast<unsigned char>(held);
                [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
            }
        }
        for (int signalNumber : kSignals)
            if (!setHandler(signalNumber, writeSignalNumber))
                throwErrno("Could not install the handler of signal " + std::to_string(signalNumber));
    } catch (...) {
        watched.store(false);
        throw;
    }
}

TerminationSignals::~TerminationSignals() {
    for (int signalNumber : kSignals)
        setHandler(signalNumber, SIG_DFL);
    notifier_.reset();
    ::close(writeEnd.exchange(-1));
    ::close(std::exchange(readEnd, -1));
    firstSignal.store(0);
    if (deadline_) {
        ::close(deadlineWriteEnd.exchange(-1));
        ::close(stopDeadline_);
        // A deadline already armed goes on bounding the end of the program; one never armed stops.
        int expected = kWaiting;
        if (deadlineState_->compare_exchange_strong(expected, kStopped))
            deadline_->join();
        else
            deadline_->detach();
    }
    watched.store(false);
}

void holdTerminationSignals() noexcept {
    if (writeEnd.load() >= 0)
        return;
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return; // no descriptor left at the first instant: the signals keep their default action
    readEnd = fds[0];
    writeEnd.store(fds[1]);
    // A handler, unlike a mask, is the whole process's: the threads that libraries start before main
    // (OpenBLAS does) take the signals as the main thread does.
    for (int signalNumber : kSignals)
        setHandler(signalNumber, writeSignalNumber);
}

void endProcessWithin(std::chrono::milliseconds within, std::string why, int status) {
    std::thread([within, why = std::move(why), status] {
        std::this_thread::sleep_for(within);
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, why.data(), why.size());
        ::_exit(status);
    }).detach();
}

void TerminationSignals::drain() {
    std::array<unsigned char, 16> bytes{};
    for (;;) {
        const ssize_t count = ::read(readEnd, bytes.data(), bytes.size());
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            onSignal_(bytes[static_cast<std::size_t>(i)]);
    }
}

} // namespace platform
