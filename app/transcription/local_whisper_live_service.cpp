#include "app/transcription/local_whisper_live_service.h"

#include "app/capture/audio_snapshot_error.h"
#include "app/library/provider_error.h"
#include "app/transcription/local_whisper_accumulator.h"
#include "app/transcription/local_whisper_runtime.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/error.h"
#include "platform/file_removal.h"
#include "platform/unicode.h"
#include "platform/uuid.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <type_traits>
#include <utility>

namespace vellorquin {

using platform::CancellationError;
using platform::MainQueue;
using platform::Task;
using platform::Uuid;
using Service = LocalWhisperLiveService;

// Everything the service's tasks touch. They hold it by shared pointer, so a task that outlives the
// service finds it intact and sees, through the session and warm-up ids, that it has nothing more to do.
// Main thread only.
struct LocalWhisperLiveState {
    Service::WorkerFactory makeWorker;
    Service::Runtime runtime;
    std::string state{Service::kNotLoaded};
    std::optional<double> loadSeconds;
    std::optional<double> inferenceSeconds;
    std::shared_ptr<ResidentWhisperServing> worker;
    std::string identity; // model path, line feed, language of the current or warming worker
    platform::TaskHandle<void> warmTask;
    platform::TaskHandle<void> task; // the live loop
    Uuid session = Uuid::random();
    LocalWhisperAccumulator accumulator;
    bool failure = false;
    Uuid warmingID = Uuid::random();
    std::function<void()> onStateChange;

    void notify() {
        if (onStateChange)
            onStateChange();
    }
    void setState(std::string text) {
        state = std::move(text);
        notify();
    }

    void stopSession() {
        session = Uuid::random();
        if (task.isValid()) {
            task.cancel();
            task = {};
        }
        accumulator = {};
        failure = false;
    }

    void release(std::string_view why = Service::kReleased) {
        stopSession();
        warmingID = Uuid::random();
        if (warmTask.isValid()) {
            warmTask.cancel();
            warmTask = {};
        }
        if (worker) {
            worker->terminate();
            worker.reset();
        }
        identity.clear();
        setState(std::string(why));
    }
};

namespace {

using State = LocalWhisperLiveState;

std::string describe(const std::exception_ptr& error) {
    return platform::describe(error, "Unknown error.");
}

double secondsBetween(MainQueue::TimePoint from, MainQueue::TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

// Deletes a snapshot's file however the work on it ends.
class FileRemoval {
public:
    explicit FileRemoval(std::filesystem::path file) : file_(std::move(file)) {}
    ~FileRemoval() { platform::removeIgnoringErrors(file_); }
    FileRemoval(const FileRemoval&) = delete;
    FileRemoval& operator=(const FileRemoval&) = delete;

private:
    std::filesystem::path file_;
};

// GCC 12 destroys a lambda or a braced aggregate created inside a co_await expression twice, so the
// coroutines here give such values a name before they await them.

// Runs blocking work on a background thread, to its end even when the awaiting task is cancelled: a
// window sent to the worker must be answered and merged before the caller may decide to drop it.
template <class F> Task<std::invoke_result_t<F&>> detached(F work) {
    using R = std::invoke_result_t<F&>;
    MainQueue& queue = co_await platform::currentQueue();
    auto handle = platform::spawn(queue, [work]() -> Task<R> {
        auto job = platform::background(work);
        co_return co_await job;
    });
    co_await handle.completion();
    co_return handle.result();
}

Task<void> warmUp(std::shared_ptr<State> self, std::string model, std::string language) {
    const std::string identity = model + "\n" + language;
    if (identity == self->identity) {
        if (self->warmTask.isValid()) {
            const platform::TaskHandle<void> running = self->warmTask;
            co_await running;
        }
        if (self->worker)
            co_return;
    }
    self->release();

    const auto executable = self->runtime(model);
    if (!executable) {
        self->setState(std::string(Service::kRuntimeMissing));
        throw ProviderError(std::string(Service::kRuntimeMissing));
    }
    self->identity = identity;
    self->setState(std::string(Service::kWarming));
    const Uuid id = Uuid::random();
    self->warmingID = id;
    MainQueue& queue = co_await platform::currentQueue();
    const auto started = queue.now();

    std::shared_ptr<ResidentWhisperServing> worker;
    try {
        worker = self->makeWorker(*executable, model, language);
    } catch (const std::exception& e) {
        self->identity.clear();
        self->setState(std::string(Service::kUnavailablePrefix) + e.what());
        throw;
    }
    self->worker = worker;
    const auto ready = platform::spawn(queue, [worker]() -> Task<void> {
        auto job = platform::background([worker](std::stop_token stop) { worker->waitUntilReady(stop); });
        co_await job;
    });
    self->warmTask = ready;

    std::exception_ptr failure;
    try {
        co_await ready;
        if (self->warmingID != id)
            throw CancellationError(); // superseded while it waited
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        self->warmTask = {};
        self->loadSeconds = secondsBetween(started, queue.now());
        self->setState(std::string(Service::kReady));
        co_return;
    }
    if (self->warmingID == id) {
        self->worker.reset();
        self->warmTask = {};
        self->identity.clear();
        self->setState(std::string(Service::kUnavailablePrefix) + describe(failure));
    }
    worker->terminate();
    std::rethrow_exception(failure);
}

// One window: the snapshot's last seconds to the worker, the reply merged. Returns the merged text.
Task<std::string> decode(std::shared_ptr<State> self, LocalWhisperSnapshot snapshot, Uuid session) {
    const FileRemoval removal(snapshot.path);
    const auto read = [file = snapshot.path] { return Service::samples(file); };
    std::vector<float> window = co_await detached(read);
    const auto samples = std::make_shared<const std::vector<float>>(std::move(window));
    if (self->session != session || !self->worker)
        throw CancellationError();

    const std::shared_ptr<ResidentWhisperServing> worker = self->worker;
    MainQueue& queue = co_await platform::currentQueue();
    const auto started = queue.now();
    LocalWhisperReply reply;
    std::exception_ptr failure;
    try {
        const auto send = [worker, samples] { return worker->infer(*samples, {}); };
        reply = co_await detached(send);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self->session != session)
            throw CancellationError();
        worker->terminate();
        if (self->worker == worker) {
            self->worker.reset();
            self->identity.clear();
            self->setState(std::string(Service::kRecognitionUnavailable));
        }
        std::rethrow_exception(failure);
    }
    if (self->session != session)
        throw CancellationError();
    self->inferenceSeconds = secondsBetween(started, queue.now());
    self->notify();

    // The window ends at the snapshot's end; padding at its start keeps it so.
    const double windowStart =
        std::max(0.0, snapshot.end - static_cast<double>(samples->size()) / Service::kSampleRate);
    self->accumulator.update(reply.segments.value_or(std::vector<LocalWhisperWord>{}), windowStart,
                             snapshot.end);
    co_return self->accumulator.text();
}

Task<void> liveLoop(std::shared_ptr<State> self, Uuid session, Service::SnapshotProducer snapshot,
                    std::function<void(const std::string&)> onUpdate,
                    std::function<void(const std::string&)> onError) {
    std::exception_ptr failure;
    try {
        for (;;) {
            co_await platform::checkCancellation();
            if (self->session != session)
                co_return;
            co_await platform::sleepFor(Service::kInterval);
            try {
                LocalWhisperSnapshot current = co_await snapshot();
                const std::string text = co_await decode(self, std::move(current), session);
                co_await platform::checkCancellation();
                if (self->session != session)
                    co_return;
                if (onUpdate)
                    onUpdate(
                        std::string(platform::unicode::lastCharacters(text, Service::kUpdateCharacters)));
            } catch (const AudioSnapshotError&) {
                // No audio yet: try again at the next interval.
            }
        }
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    bool cancelled = false;
    try {
        co_await platform::checkCancellation();
    } catch (const CancellationError&) {
        cancelled = true;
    }
    if (cancelled || self->session != session)
        co_return;
    self->failure = true;
    if (onError)
        onError(describe(failure) + std::string(Service::kErrorSuffix));
}

Task<void> startSession(std::shared_ptr<State> self, std::string model, std::string language,
                        Service::SnapshotProducer snapshot, std::function<void(const std::string&)> onUpdate,
                        std::function<void(const std::string&)> onError) {
    self->stopSession();
    co_await warmUp(self, std::move(model), std::move(language));
    co_await platform::checkCancellation();
    const Uuid session = Uuid::random();
    self->session = session;
    self->accumulator = {};
    self->failure = false;
    MainQueue& queue = co_await platform::currentQueue();
    self->task = platform::spawn(queue, [self, session, snapshot, onUpdate, onError] {
        return liveLoop(self, session, snapshot, onUpdate, onError);
    });
}

Task<std::string> finishSession(std::shared_ptr<State> self, LocalWhisperSnapshot snapshot) {
    const Uuid session = self->session;
    if (self->task.isValid()) {
        const platform::TaskHandle<void> loop = self->task;
        loop.cancel();
        self->task = {};
        co_await loop.completion(); // a window already in the worker is still merged
    }
    if (self->session == session && !self->failure) {
        const double end = snapshot.end;
        co_await decode(self, std::move(snapshot), session);
        co_return self->accumulator.finalText(end);
    }
    platform::removeIgnoringErrors(snapshot.path);
    throw ProviderError(std::string(Service::kNeedsRecovery));
}

} // namespace

std::shared_ptr<ResidentWhisperServing> Service::defaultWorkerFactory(const std::filesystem::path& executable,
                                                                      const std::string& model,
                                                                      const std::string& language) {
    return std::make_shared<ResidentWhisperProcess>(executable, model, language);
}

std::optional<std::filesystem::path> Service::defaultRuntime(const std::string& model) {
    if (!LocalWhisperRuntime::available(model))
        return std::nullopt;
    return LocalWhisperRuntime::executable();
}

Service::LocalWhisperLiveService(WorkerFactory makeWorker, Runtime runtime)
    : state_(std::make_shared<State>()) {
    state_->makeWorker = std::move(makeWorker);
    state_->runtime = std::move(runtime);
}

Service::~LocalWhisperLiveService() {
    state_->onStateChange = nullptr; // the owner is going away too
    state_->release();
}

const std::string& Service::state() const {
    return state_->state;
}

std::optional<double> Service::loadSeconds() const {
    return state_->loadSeconds;
}

std::optional<double> Service::inferenceSeconds() const {
    return state_->inferenceSeconds;
}

void Service::setOnStateChange(std::function<void()> callback) {
    state_->onStateChange = std::move(callback);
}

Task<void> Service::warm(std::string model, std::string language) {
    return warmUp(state_, std::move(model), std::move(language));
}

Task<void> Service::start(std::string model, std::string language, SnapshotProducer snapshot,
                          std::function<void(const std::string&)> onUpdate,
                          std::function<void(const std::string&)> onError) {
    return startSession(state_, std::move(model), std::move(language), std::move(snapshot),
                        std::move(onUpdate), std::move(onError));
}

void Service::stopSession() {
    state_->stopSession();
}

Task<std::string> Service::finish(LocalWhisperSnapshot snapshot) {
    return finishSession(state_, std::move(snapshot));
}

void Service::release() {
    state_->release();
}

void Service::releaseUnavailable() {
    state_->release(kRuntimeMissing);
}

std::vector<float> Service::samples(const std::filesystem::path& file) {
    constexpr std::size_t kWindow = static_cast<std::size_t>(kWindowSeconds) * kSampleRate;
    platform::audio::AudioFileReader reader(file, kSampleRate, 1);
    if (const auto frames = reader.frameCount(); frames && *frames > static_cast<std::int64_t>(kWindow))
        reader.seek(*frames - static_cast<std::int64_t>(kWindow));

    // Only the last window is kept, also when the file does not state its length.
    std::vector<float> out;
    std::vector<float> block(16'384);
    while (const std::size_t n = reader.read(block)) {
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        if (out.size() > 2 * kWindow)
            out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kWindow));
    }
    if (out.size() > kWindow)
        out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kWindow));
    if (out.size() < ResidentWhisperProcess::kMinWindowSamples)
        out.insert(out.begin(), ResidentWhisperProcess::kMinWindowSamples - out.size(), 0.0f);
    return out;
}

} // namespace vellorquin
