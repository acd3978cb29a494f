#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

// Turns SIGTERM and SIGINT into calls on the GUI thread. The handlers only write the signal's number to a
// pipe (the one thing a handler may safely do); a notifier on the event loop reads it and calls `onSignal`
// once per signal received. One instance per process; the default handlers return when it is destroyed.
class TerminationSignals final : public QObject {
public:
    explicit TerminationSignals(std::function<void(int signalNumber)> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void drain();

    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace platform
