#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace corvenna {

// The consumer end of one session's progress: fractions in the order they were sent, then a normal end or
// the job's error. Values sent while nobody reads are kept. May be read from any thread.
class ProgressStream {
public:
    // The next value; no value once the stream ended normally. Throws the job's error once the values sent
    // before it are read. Blocks while the session is open and nothing is waiting.
    std::optional<double> next();

private:
    friend class ProgressEmitter;
    void send(double value);
    void finish(std::exception_ptr error);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<double> values_;
    bool ended_ = false;
    std::exception_ptr error_;
};

// Publishes the progress of one long job at a time as a stream of fractions from 0 to 1. A session opens
// with 0 and closes with 1 and a normal end, or with the job's error. Calls are serialised by one lock.
class ProgressEmitter {
public:
    // The current session's stream, opening a session (and sending 0) when there is none.
    std::shared_ptr<ProgressStream> ensureSession();
    // Sends the value clamped to 0...1 while a session is open; nothing otherwise.
    void report(double progress);
    // Sends 1 and ends the stream normally; nothing without a session.
    void finishSession();
    // Ends the stream with the error (no 1 is sent) and closes the session, if any.
    void failSession(std::exception_ptr error);

    bool isActive() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ProgressStream> stream_; // present exactly while a session is open
};

} // namespace corvenna
