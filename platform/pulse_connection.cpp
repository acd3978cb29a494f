#include "platform/pulse_connection.h"

#include <new>
#include <string>

namespace platform::pulse {
namespace {

void signalFrom(pa_context*, void* data) {
    static_cast<Connection*>(data)->signal();
}

} // namespace

Connection::Connection() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr)
        throw std::bad_alloc();
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Lumaret");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Lumaret", properties);
    pa_proplist_free(properties);
    if (context_ == nullptr) {
        pa_threaded_mainloop_free(loop_);
        throw std::bad_alloc();
    }
    pa_context_set_state_callback(context_, &signalFrom, this);
}

Connection::~Connection() {
    pa_threaded_mainloop_stop(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
}

void Connection::connect() {
    if (pa_threaded_mainloop_start(loop_) < 0)
        throw AudioCaptureError(AudioCaptureError::Kind::serverUnavailable, 0,
                                "Could not start the sound server connection.");
    LoopLock lock(loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw unavailable(pa_context_errno(context_));
    const bool ready = waitFor([this] {
        const auto state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!ready)
        throw unavailable(PA_ERR_TIMEOUT);
    if (pa_context_get_state(context_) != PA_CONTEXT_READY)
        throw unavailable(pa_context_errno(context_));
}

bool Connection::waitFor(const std::function<bool()>& done) {
    struct Alarm {
        Connection* connection;
        bool expired = false;
    } alarm{this};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, kServerTimeout);
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* raised = static_cast<Alarm*>(data);
            raised->expired = true;
            raised->connection->signal();
        },
        &alarm);
    while (!done() && !alarm.expired)
        pa_threaded_mainloop_wait(loop_);
    api->time_free(event);
    return done();
}

bool Connection::await(pa_operation* operation) {
    if (operation == nullptr)
        return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* data) { static_cast<Connection*>(data)->signal(); }, this);
    waitFor([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || !healthy(); });
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done)
        pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    return done;
}

bool Connection::awaitReady(pa_stream* stream) {
    waitFor([stream] {
        const auto state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    return pa_stream_get_state(stream) == PA_STREAM_READY;
}

AudioCaptureError Connection::unavailable(int code) {
    return AudioCaptureError(AudioCaptureError::Kind::serverUnavailable, code,
                             std::string("Could not reach the sound server (") + pa_strerror(code) + ").");
}

OwnPlayback& OwnPlayback::instance() {
    static OwnPlayback registry;
    return registry;
}

void OwnPlayback::hold() {
    std::lock_guard lock(mutex_);
    if (holds_++ == 0)
        for (OwnPlaybackStream* stream : streams_)
            stream->setMuted(true);
}

void OwnPlayback::release() {
    std::lock_guard lock(mutex_);
    if (--holds_ == 0)
        for (OwnPlaybackStream* stream : streams_)
            stream->setMuted(false);
}

void OwnPlayback::add(OwnPlaybackStream* stream) {
    std::lock_guard lock(mutex_);
    streams_.insert(stream);
    stream->setMuted(holds_ > 0);
}

void OwnPlayback::remove(OwnPlaybackStream* stream) {
    std::lock_guard lock(mutex_);
    streams_.erase(stream);
}

} // namespace platform::pulse
