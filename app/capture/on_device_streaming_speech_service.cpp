#include "app/capture/on_device_streaming_speech_service.h"

#include "app/capture/no_speech_detected.h"
#include "app/library/platform_words.h"
#include "app/library/provider_error.h"
#include "platform/locale.h"
#include "platform/task.h"
#include "platform/unicode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace vellorquin {
namespace {

constexpr std::string_view kNotRunning = "On-device dictation is not running.";
constexpr std::string_view kTimedOut =
    "On-device dictation timed out waiting for final words. The recording is "
    "preserved for retry; no partial text was inserted.";
constexpr std::string_view kIncomplete =
    "On-device dictation could not finalize every utterance. The recording is "
    "preserved for retry; no partial text was inserted.";
constexpr auto kFinishPoll = std::chrono::milliseconds(25);

} // namespace

struct OnDeviceStreamingSpeechService::Impl : std::enable_shared_from_this<Impl> {
    struct Session {
        std::unique_ptr<platform::SpeechRecognizer> recognizer;
        // The request of the utterance being recognised and its task, set and cleared together.
        std::shared_ptr<platform::SpeechRecognitionTask> task;
        platform::Uuid utteranceID = platform::Uuid::random();
        platform::Uuid generation = platform::Uuid::random();
        int failures = 0;
        bool disabled = false;
        bool reportedNoSpeech = false;
        bool technicalFailure = false;
    };

    Impl(platform::MainQueue& mainQueue, std::shared_ptr<platform::SpeechRecognition> engine,
         std::string locale)
        : queue(mainQueue), recognition(std::move(engine)), systemLocale(std::move(locale)) {}

    platform::MainQueue& queue;
    std::shared_ptr<platform::SpeechRecognition> recognition;
    std::string systemLocale;

    std::map<StreamingSpeechSource, std::shared_ptr<Session>> sessions;
    StreamingTranscriptAccumulator accumulator;
    bool active = false;
    bool finishing = false;
    platform::Uuid runID = platform::Uuid::random();
    SpeechAudioIngress ingress;
    bool labelSources = false;
    std::vector<std::string> vocabulary;
    TextCallback update;
    TextCallback warning;

    // On the capture thread: a bounded amount of work, and never the recogniser.
    void append(const PcmBufferView& buffer, StreamingSpeechSource source,
                const platform::Uuid& expectedRun) {
        auto copy = SpeechBufferTransfer::copy(buffer);
        if (!copy)
            return;
        const auto run = ingress.enqueue({std::move(*copy), source}, expectedRun);
        if (!run)
            return;
        queue.post([weak = weak_from_this(), run = *run] {
            if (auto self = weak.lock())
                self->consumeQueued(run);
        });
    }

    void consumeQueued(const platform::Uuid& run) {
        if (!active || runID != run || finishing)
            return;
        feed(ingress.drain(run, false));
    }

    void feed(std::vector<SpeechAudioIngress::Item> items) {
        for (auto& item : items) {
            if (!active || finishing)
                return;
            const auto found = sessions.find(item.source);
            if (found == sessions.end())
                continue;
            const auto session = found->second;
            if (session->disabled)
                continue;
            if (!session->task)
                beginUtterance(session, item.source);
            if (session->task)
                session->task->append(item.buffer.sampleRate, item.buffer.channels, item.buffer.samples);
        }
    }

    void beginUtterance(const std::shared_ptr<Session>& session, StreamingSpeechSource source) {
        if (!active || !session->recognizer->supportsOnDeviceRecognition()) {
            session->disabled = true;
            if (warning)
                warning("On-device recognition became unavailable for " + std::string(label(source)) +
                        ". Live captions stopped; no cloud fallback was used.");
            return;
        }
        session->utteranceID = platform::Uuid::random();
        session->generation = platform::Uuid::random();
        // The recogniser's thread only hands the event over; the main queue decides what it still means.
        auto handler = [queue = &queue, weakSelf = weak_from_this(), weakSession = std::weak_ptr(session),
                        utterance = session->utteranceID, generation = session->generation,
                        source](const platform::SpeechRecognitionEvent& event) {
            queue->post([=] {
                if (auto self = weakSelf.lock())
                    self->handle(weakSession, utterance, generation, source, event);
            });
        };
        session->task = session->recognizer->recognize({vocabulary}, std::move(handler));
    }

    void handle(const std::weak_ptr<Session>& weakSession, const platform::Uuid& utterance,
                const platform::Uuid& generation, StreamingSpeechSource source,
                const platform::SpeechRecognitionEvent& event) {
        const auto session = weakSession.lock();
        if (!session || !active || session->generation != generation)
            return;
        if (event.text && !event.text->empty()) {
            accumulator.update(utterance, source, *event.text, event.isFinal);
            if (update)
                update(accumulator.rendered(labelSources));
            session->failures = 0;
        }
        if (!event.isFinal && !event.error)
            return;
        // The utterance is over; the next audio of the source begins another.
        if (session->task)
            session->task->endAudio();
        session->task.reset();
        session->generation = platform::Uuid::random();
        if (!event.error || event.isFinal)
            return;
        if (event.noSpeech) {
            session->reportedNoSpeech = true;
            if (finishing)
                session->disabled = true;
            return;
        }
        session->technicalFailure = true;
        ++session->failures;
        if (finishing || session->failures >= 3)
            session->disabled = true;
        if (warning)
            warning(std::string(label(source)) + " live captions " +
                    (session->disabled ? "stopped" : "restarting") + ": " + *event.error +
                    ". The full recording continues; no cloud fallback was used.");
    }

    void stop() {
        ingress.drain(runID, true);
        runID = platform::Uuid::random();
        active = false;
        finishing = false;
        for (auto& [source, session] : sessions) {
            session->generation = platform::Uuid::random(); // late results are ignored
            if (session->task) {
                session->task->endAudio();
                session->task->cancel();
            }
        }
        sessions.clear();
        update = nullptr;
        warning = nullptr;
    }

    std::size_t pendingRequests() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(sessions, [](const auto& entry) { return entry.second->task != nullptr; }));
    }

    bool someSourceFailed() const {
        return std::ranges::any_of(sessions, [](const auto& entry) { return entry.second->disabled; });
    }

    bool heardOnlySilence() const {
        return accumulator.utterances.empty() && !sessions.empty() &&
               std::ranges::all_of(sessions, [](const auto& entry) {
                   return entry.second->reportedNoSpeech && !entry.second->technicalFailure;
               });
    }
};

OnDeviceStreamingSpeechService::OnDeviceStreamingSpeechService(
    platform::MainQueue& queue, std::shared_ptr<platform::SpeechRecognition> recognition,
    std::string systemLocale)
    : impl_(std::make_shared<Impl>(queue, std::move(recognition), std::move(systemLocale))) {}

OnDeviceStreamingSpeechService::~OnDeviceStreamingSpeechService() {
    impl_->stop();
}

std::string OnDeviceStreamingSpeechService::supportedOnDeviceLocale(const std::string& language) const {
    const std::string setting(platform::unicode::trimmed(language));
    std::string code;
    if (setting.empty() || setting == "auto") {
        code = platform::locale::languageCode(impl_->systemLocale);
        if (code.empty())
            code = "en";
    } else {
        code = platform::locale::languageCode(setting);
        if (code.empty())
            code = setting;
    }

    std::vector<std::string> candidates;
    for (const auto& locale : impl_->recognition->supportedLocales()) {
        const auto candidateCode = platform::locale::languageCode(locale);
        if (!candidateCode.empty() && candidateCode == code)
            candidates.push_back(locale);
    }
    std::string exact = setting;
    std::ranges::replace(exact, '-', '_');
    const std::vector<std::string> preferences{exact, impl_->systemLocale, code == "en" ? "en_US" : ""};
    const auto position = [&](const std::string& locale) {
        const auto found = std::ranges::find(preferences, locale);
        return found == preferences.end() ? std::numeric_limits<std::ptrdiff_t>::max()
                                          : found - preferences.begin();
    };
    std::ranges::stable_sort(candidates, [&](const std::string& a, const std::string& b) {
        const auto pa = position(a);
        const auto pb = position(b);
        return pa != pb ? pa < pb : a < b;
    });
    for (const auto& candidate : candidates) {
        const auto recognizer = impl_->recognition->makeRecognizer(candidate);
        if (recognizer && recognizer->supportsOnDeviceRecognition())
            return candidate;
    }
    throw ProviderError(
        "On-device live captions are unavailable for language '" + code + "' on " +
        std::string(platform_words::kThisMachine) +
        ". Choose a supported caption language or selected-provider previews explicitly. No cloud "
        "fallback was used.");
}

platform::Task<void> OnDeviceStreamingSpeechService::start(std::string language,
                                                           std::vector<std::string> vocabulary,
                                                           std::vector<StreamingSpeechSource> sources,
                                                           bool retainFullTranscript, TextCallback onUpdate,
                                                           TextCallback onError) {
    const auto impl = impl_;
    impl->stop();
    const auto locale = supportedOnDeviceLocale(language);
    std::map<StreamingSpeechSource, std::shared_ptr<Impl::Session>> sessions;
    for (const auto source : sources) {
        auto recognizer = impl->recognition->makeRecognizer(locale);
        if (!recognizer || !recognizer->supportsOnDeviceRecognition())
            throw ProviderError("On-device live captions are unavailable for " + locale +
                                ". Choose selected-provider previews explicitly if desired.");
        auto session = std::make_shared<Impl::Session>();
        session->recognizer = std::move(recognizer);
        sessions[source] = std::move(session);
    }
    // The on-device recogniser needs no permission here: nothing leaves this computer.
    co_await platform::checkCancellation();

    std::erase(vocabulary, std::string());
    if (vocabulary.size() > kMaxVocabulary)
        vocabulary.resize(kMaxVocabulary);
    impl->vocabulary = std::move(vocabulary);
    impl->sessions = std::move(sessions);
    impl->accumulator = StreamingTranscriptAccumulator{};
    impl->accumulator.retainFullTranscript = retainFullTranscript;
    impl->labelSources = sources.size() > 1;
    impl->update = std::move(onUpdate);
    impl->warning = std::move(onError);
    impl->active = true;
    impl->runID = platform::Uuid::random();
    impl->ingress.open(impl->runID);
}

platform::Task<std::string> OnDeviceStreamingSpeechService::finish(double timeout) {
    const auto impl = impl_;
    if (!impl->active || impl->finishing)
        throw ProviderError(std::string(kNotRunning));
    const auto run = impl->runID;
    impl->feed(impl->ingress.drain(run, true));
    impl->finishing = true;
    for (auto& [source, session] : impl->sessions)
        if (session->task)
            session->task->endAudio();

    const double limit = std::isfinite(timeout) ? std::clamp(timeout, 0.0, 30.0) : 5.0;
    const auto deadline = impl->queue.now() + std::chrono::duration_cast<platform::MainQueue::Duration>(
                                                  std::chrono::duration<double>(limit));
    const auto stopIfCurrent = [&] {
        if (impl->runID == run)
            impl->stop();
    };
    for (;;) {
        bool cancelled = false;
        try {
            co_await platform::checkCancellation();
        } catch (const platform::CancellationError&) {
            cancelled = true;
        }
        // Stopped or restarted meanwhile counts as a cancellation too.
        if (cancelled || !impl->active || impl->runID != run) {
            stopIfCurrent();
            throw platform::CancellationError();
        }
        switch (evaluate(impl->accumulator, impl->pendingRequests(), impl->someSourceFailed())) {
        case StreamingFinalizationState::complete: {
            auto text = impl->accumulator.rendered(impl->labelSources);
            stopIfCurrent();
            co_return text;
        }
        case StreamingFinalizationState::noUtterances:
            stopIfCurrent();
            throw NoSpeechDetected();
        case StreamingFinalizationState::incomplete:
        case StreamingFinalizationState::failed: {
            const bool silent = impl->heardOnlySilence();
            stopIfCurrent();
            if (silent)
                throw NoSpeechDetected();
            throw ProviderError(std::string(kIncomplete));
        }
        case StreamingFinalizationState::waiting:
            break;
        }
        if (impl->queue.now() >= deadline) {
            stopIfCurrent();
            throw ProviderError(std::string(kTimedOut));
        }
        bool sleepCancelled = false;
        try {
            co_await platform::sleepFor(kFinishPoll);
        } catch (const platform::CancellationError&) {
            sleepCancelled = true;
        }
        if (sleepCancelled) {
            stopIfCurrent();
            throw platform::CancellationError();
        }
    }
}

void OnDeviceStreamingSpeechService::stop() {
    impl_->stop();
}

platform::Uuid OnDeviceStreamingSpeechService::runID() const {
    return impl_->runID;
}

PcmBufferHandler OnDeviceStreamingSpeechService::audioSink(StreamingSpeechSource source) {
    return [weak = std::weak_ptr(impl_), source, run = impl_->runID](const PcmBufferView& buffer) {
        if (auto self = weak.lock())
            self->append(buffer, source, run);
    };
}

const StreamingTranscriptAccumulator& OnDeviceStreamingSpeechService::accumulator() const {
    return impl_->accumulator;
}
bool OnDeviceStreamingSpeechService::isActive() const {
    return impl_->active;
}
const std::vector<std::string>& OnDeviceStreamingSpeechService::vocabulary() const {
    return impl_->vocabulary;
}

} // namespace vellorquin
