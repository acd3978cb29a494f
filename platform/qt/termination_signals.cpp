#include "platform/qt/termination_signals.h"

#include "platform/error.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

std::atomic<int> writeEnd{-1};
int readEnd = -1;
constexpr std::array kSignals{SIGTERM, SIGINT};

extern "C" void writeSignalNumber(int signalNumber) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    const int fd = writeEnd.load();
    if (fd >= 0) [[maybe_unused]]
        auto written = ::write(fd, &byte, 1); // a full pipe drops the signal: one is pending
    errno = saved;
}

bool setHandler(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(signalNumber, &action, nullptr) == 0;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (writeEnd.load() >= 0)
        throw Error("Termination signals are already being watched.");
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        throwErrno("Could not create the signal pipe");
    readEnd = fds[0];
    writeEnd.store(fds[1]);
    notifier_ = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    for (int signalNumber : kSignals)
        if (!setHandler(signalNumber, writeSignalNumber))
            throwErrno("Could not install the handler of signal " + std::to_string(signalNumber));
}

TerminationSignals::~TerminationSignals() {
    for (int signalNumber : kSignals)
        setHandler(signalNumber, SIG_DFL);
    notifier_.reset();
    ::close(writeEnd.exchange(-1));
    ::close(std::exchange(readEnd, -1));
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
