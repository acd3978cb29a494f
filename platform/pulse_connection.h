#pragma once

#include "platform/audio_capture.h"

#include <functional>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <set>

// What the PulseAudio recordings and players of this folder share: a connection with its own thread, and the
// registry that keeps this process's playback out of its own output recordings.
namespace platform::pulse {

// Long enough for a busy server, short enough that a hung one does not hold the caller for good.
constexpr pa_usec_t kServerTimeout = 10 * PA_USEC_PER_SEC;

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// A client connection with its own event thread. Everything but construction, connect() and destruction
// runs with the loop locked.
class Connection {
public:
    Connection();
    // Streams of the connection must be gone before it is destroyed.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to the server; throws AudioCaptureError (serverUnavailable).
    void connect();

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    int errorCode() const { return pa_context_errno(context_); }
    bool healthy() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // Waits, with the loop locked, until `done` holds or the server time-out passes; false on time-out.
    bool waitFor(const std::function<bool()>& done);
    // Waits for an operation (loop locked); false when it failed, timed out or the connection broke.
    bool await(pa_operation* operation);
    // Waits (loop locked) until the stream is ready or has failed; true when ready.
    bool awaitReady(pa_stream* stream);

    static AudioCaptureError unavailable(int code);

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// A playback stream of this process that can be muted from another thread.
class OwnPlaybackStream {
public:
    virtual ~OwnPlaybackStream() = default;
    // Returns once the server has applied it (or the stream is gone).
    virtual void setMuted(bool muted) = 0;
};

// This process's playback streams, and whether an output recording of this process runs. While one does,
// every stream is muted, so that the application's own sounds never reach the output being recorded. Lock
// order: the registry, then a stream's own locks.
class OwnPlayback {
public:
    static OwnPlayback& instance();

    void hold();
    void release();
    // Registers a stream and tells it at once whether to be muted.
    void add(OwnPlaybackStream* stream);
    void remove(OwnPlaybackStream* stream);

private:
    std::mutex mutex_;
    int holds_ = 0;
    std::set<OwnPlaybackStream*> streams_;
};

// Holds the muting of own playback for its lifetime: taken before an output recording begins, so not even
// its first block can hold the application's sound.
class OwnPlaybackHold {
public:
    OwnPlaybackHold() { OwnPlayback::instance().hold(); }
    ~OwnPlaybackHold() { OwnPlayback::instance().release(); }
    OwnPlaybackHold(const OwnPlaybackHold&) = delete;
    OwnPlaybackHold& operator=(const OwnPlaybackHold&) = delete;
};

} // namespace platform::pulse
