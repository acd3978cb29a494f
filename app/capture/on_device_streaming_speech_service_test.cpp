#include "app/capture/capture_test_support.h"
#include "app/capture/no_speech_detected.h"
#include "app/capture/on_device_streaming_speech_service.h"
#include "app/library/provider_error.h"
#include "testing/platform/fake_speech_recognition.h"
#include "testing/platform/manual_main_queue.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace vellorquin {
namespace {

using capture_testing::runTask;
using platform::SpeechRecognitionEvent;
using Source = StreamingSpeechSource;

constexpr const char* kIncomplete =
    "On-device dictation could not finalize every utterance. The recording is "
    "preserved for retry; no partial text was inserted.";
constexpr const char* kTimedOut = "On-device dictation timed out waiting for final words. The recording is "
                                  "preserved for retry; no partial text was inserted.";

SpeechRecognitionEvent partial(const std::string& text) {
    return {.text = text};
}
SpeechRecognitionEvent final(const std::string& text) {
    return {.text = text, .isFinal = true};
}
SpeechRecognitionEvent failure(const std::string& message) {
    return {.error = message};
}
SpeechRecognitionEvent noSpeech() {
    return {.error = "No speech detected", .noSpeech = true};
}

class StreamingSpeech : public ::testing::Test {
protected:
    void start(std::vector<Source> sources, bool retain = false, std::string language = "en",
               std::vector<std::string> vocabulary = {}) {
        runTask(queue, [&] {
            return service.start(
                language, vocabulary, sources, retain,
                [this](const std::string& text) { updates.push_back(text); },
                [this](const std::string& text) { warnings.push_back(text); });
        });
    }

    // One block of audio through a sink, then everything the main queue has to do about it.
    void feed(const PcmBufferHandler& sink, std::size_t frames = 1024) {
        const std::vector<float> block(frames, 0.1f);
        sink({48000, 1, block});
        queue.runUntilIdle();
    }

    void emit(std::size_t task, const SpeechRecognitionEvent& event) {
        recognition->tasks.at(task)->emit(event);
        queue.runUntilIdle();
    }

    platform::TaskHandle<std::string> finish(double timeout) {
        auto handle = platform::spawn(queue, [this, timeout] { return service.finish(timeout); });
        queue.runUntilIdle();
        return handle;
    }

    std::string finishedText(const platform::TaskHandle<std::string>& handle) {
        EXPECT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
        return handle.result();
    }

    std::string finishFailure(const platform::TaskHandle<std::string>& handle) {
        EXPECT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
        try {
            handle.result();
        } catch (const ProviderError& error) {
            return error.what();
        }
        return "(no message error)";
    }

    platform::ManualMainQueue queue;
    std::shared_ptr<platform::FakeSpeechRecognition> recognition =
        std::make_shared<platform::FakeSpeechRecognition>();
    OnDeviceStreamingSpeechService service{queue, recognition, "en_GB"};
    std::vector<std::string> updates;
    std::vector<std::string> warnings;
};

TEST(StreamingSpeechLocale, PrefersTheExactSettingThenTheSystemLocaleThenUnitedStatesEnglish) {
    struct Case {
        const char* name;
        std::vector<std::string> installed;
        std::vector<std::string> withoutOnDevice;
        std::string systemLocale;
        std::string setting;
        std::string expected; // a locale, or the language code named by the error
        bool fails = false;
    };
    const Case cases[] = {
        {"auto uses the system language", {"en_US", "en_GB"}, {}, "en_GB", "auto", "en_GB"},
        {"empty uses the system language", {"en_US", "en_GB"}, {}, "en_GB", "", "en_GB"},
        {"spaces around auto", {"en_US", "en_GB"}, {}, "en_GB", "  auto \n", "en_GB"},
        {"a regional setting first", {"en_AU", "en_GB", "en_US"}, {}, "de_DE", "en-GB", "en_GB"},
        {"the system locale before en_US", {"en_AU", "en_US"}, {}, "en_AU", "en", "en_AU"},
        {"en_US after the setting and the system locale", {"en_AU", "en_US"}, {}, "de_DE", "en", "en_US"},
        {"otherwise by identifier", {"de_CH", "de_AT"}, {}, "fr_FR", "de", "de_AT"},
        {"without on-device support the next one", {"en_GB", "en_US"}, {"en_GB"}, "en_GB", "en-GB", "en_US"},
        {"no system language means English", {"en_US"}, {}, "", "auto", "en_US"},
        {"a language without a model", {"en_US"}, {}, "en_GB", "fr", "fr", true},
        {"the code of a regional setting is named", {"en_US"}, {}, "en_GB", "pt-BR", "pt", true},
    };
    for (const auto& c : cases) {
        platform::ManualMainQueue queue;
        auto recognition = std::make_shared<platform::FakeSpeechRecognition>();
        recognition->locales = c.installed;
        recognition->withoutOnDevice = c.withoutOnDevice;
        OnDeviceStreamingSpeechService service(queue, recognition, c.systemLocale);
        if (!c.fails) {
            EXPECT_EQ(service.supportedOnDeviceLocale(c.setting), c.expected) << c.name;
            continue;
        }
        try {
            service.supportedOnDeviceLocale(c.setting);
            ADD_FAILURE() << c.name;
        } catch (const ProviderError& error) {
            EXPECT_EQ(
                std::string(error.what()),
                "On-device live captions are unavailable for language '" + c.expected +
                    "' on this computer. Choose a supported caption language or selected-provider previews "
                    "explicitly. No cloud fallback was used.")
                << c.name;
        }
    }
}

TEST_F(StreamingSpeech, StartKeepsTheFirstHundredNonEmptyPhrasesAsHints) {
    std::vector<std::string> vocabulary{"", "Lumaret"};
    for (int i = 0; i < 150; ++i)
        vocabulary.push_back("phrase " + std::to_string(i));
    start({Source::microphone}, false, "en", vocabulary);
    ASSERT_EQ(service.vocabulary().size(), 100u);
    EXPECT_EQ(service.vocabulary().front(), "Lumaret");
    EXPECT_EQ(service.vocabulary().back(), "phrase 98");
    feed(service.audioSink(Source::microphone));
    ASSERT_EQ(recognition->tasks.size(), 1u);
    EXPECT_EQ(recognition->tasks[0]->contextualStrings, service.vocabulary());
    EXPECT_EQ(recognition->tasks[0]->locale, "en_US"); // the one installed English model
}

TEST_F(StreamingSpeech, AFailedStartLeavesTheServiceIdle) {
    recognition->locales = {"de_DE"};
    EXPECT_THROW(start({Source::microphone}, false, "en"), ProviderError);
    EXPECT_FALSE(service.isActive());
    auto handle = finish(5);
    EXPECT_EQ(finishFailure(handle), "On-device dictation is not running.");
}

TEST_F(StreamingSpeech, RecognitionBeginsWithTheFirstAudioAndCaptionsCarryLabelsOnlyForTwoSources) {
    start({Source::microphone, Source::system});
    EXPECT_TRUE(recognition->tasks.empty());
    const auto microphone = service.audioSink(Source::microphone);
    const auto system = service.audioSink(Source::system);
    feed(system);
    feed(microphone, 512);
    ASSERT_EQ(recognition->tasks.size(), 2u);
    EXPECT_EQ(recognition->tasks[0]->framesAppended, 1024u); // the system source spoke first
    EXPECT_EQ(recognition->tasks[1]->framesAppended, 512u);
    emit(1, partial("Hi"));
    emit(0, partial("Hello"));
    EXPECT_EQ(updates.back(), "Microphone: Hi\nSystem audio: Hello");

    start({Source::microphone});
    feed(service.audioSink(Source::microphone));
    emit(2, partial("just me"));
    EXPECT_EQ(updates.back(), "just me");
}

TEST_F(StreamingSpeech, EmptyBuffersAndSinksOfAnEarlierRunChangeNothing) {
    start({Source::microphone});
    const auto earlier = service.audioSink(Source::microphone);
    feed(service.audioSink(Source::microphone), 0);
    start({Source::microphone});
    feed(earlier);
    EXPECT_TRUE(recognition->tasks.empty());
    feed(service.audioSink(Source::microphone));
    EXPECT_EQ(recognition->tasks.size(), 1u);
}

TEST_F(StreamingSpeech, AnErrorRestartsTheSourceAndKeepsItsPartialText) {
    start({Source::microphone}, true);
    const auto sink = service.audioSink(Source::microphone);
    feed(sink);
    emit(0, partial("hello"));
    emit(0, failure("The audio engine stalled"));
    EXPECT_EQ(warnings,
              std::vector<std::string>{"Microphone live captions restarting: The audio engine stalled. The "
                                       "full recording continues; no cloud fallback was used."});
    feed(sink);
    ASSERT_EQ(recognition->tasks.size(), 2u); // a new utterance with the next audio
    emit(1, partial("world"));
    EXPECT_EQ(updates.back(), "hello\nworld");

    auto handle = finish(5);
    EXPECT_TRUE(recognition->tasks[1]->audioEnded);
    emit(1, final("world"));
    EXPECT_EQ(finishFailure(handle), kIncomplete);
    EXPECT_FALSE(service.isActive());
}

TEST_F(StreamingSpeech, TheThirdFailureInARowStopsTheSource) {
    start({Source::microphone});
    const auto sink = service.audioSink(Source::microphone);
    for (std::size_t i = 0; i < 3; ++i) {
        feed(sink);
        emit(i, failure("busy"));
    }
    const std::string tail = ": busy. The full recording continues; no cloud fallback was used.";
    EXPECT_EQ(warnings, (std::vector<std::string>{"Microphone live captions restarting" + tail,
                                                  "Microphone live captions restarting" + tail,
                                                  "Microphone live captions stopped" + tail}));
    feed(sink);
    EXPECT_EQ(recognition->tasks.size(), 3u);
}

TEST_F(StreamingSpeech, RecognisedTextBetweenFailuresResetsTheCount) {
    start({Source::system});
    const auto sink = service.audioSink(Source::system);
    const std::vector<SpeechRecognitionEvent> script{failure("a"), failure("b"), final("words"), failure("c"),
                                                     failure("d")};
    for (std::size_t i = 0; i < script.size(); ++i) {
        feed(sink);
        emit(i, script[i]);
    }
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings.back().rfind("System audio live captions restarting: d.", 0), 0u);
}

TEST_F(StreamingSpeech, ARecogniserThatLosesOnDeviceSupportStopsItsSourceWithAWarning) {
    start({Source::microphone});
    recognition->onDeviceLost = true;
    feed(service.audioSink(Source::microphone));
    EXPECT_TRUE(recognition->tasks.empty());
    EXPECT_EQ(warnings,
              std::vector<std::string>{"On-device recognition became unavailable for Microphone. Live "
                                       "captions stopped; no cloud fallback was used."});
}

TEST_F(StreamingSpeech, FinishReturnsTheWholeTranscriptOnceEveryUtteranceIsFinal) {
    start({Source::microphone}, true);
    const auto sink = service.audioSink(Source::microphone);
    feed(sink);
    emit(0, final("first sentence"));
    feed(sink);
    emit(1, partial("second"));
    // Audio still queued when finishing begins reaches the recogniser before the end of audio.
    const std::vector<float> block(256, 0.1f);
    sink({48000, 1, block});
    auto handle = finish(5);
    EXPECT_EQ(recognition->tasks[1]->framesAppended, 1024u + 256u);
    EXPECT_TRUE(recognition->tasks[1]->audioEnded);
    feed(sink); // the ingress is closed: dropped
    EXPECT_EQ(recognition->tasks.size(), 2u);
    emit(1, final("second sentence"));
    EXPECT_EQ(finishedText(handle), "first sentence\nsecond sentence");
    EXPECT_FALSE(service.isActive());
}

TEST_F(StreamingSpeech, FinishWithoutAnythingRecognisedIsNoSpeech) {
    struct Case {
        const char* name;
        std::vector<Source> sources;
        bool feedAudio;
        std::optional<SpeechRecognitionEvent> answer;
    };
    const Case cases[] = {
        {"no sources", {}, false, std::nullopt},
        {"no audio", {Source::microphone}, false, std::nullopt},
        {"the recogniser hears no speech", {Source::microphone}, true, noSpeech()},
        {"an empty final result", {Source::microphone}, true, final("")},
    };
    for (const auto& c : cases) {
        start(c.sources, true);
        if (c.feedAudio)
            feed(service.audioSink(Source::microphone));
        auto handle = finish(5);
        if (c.answer)
            emit(recognition->tasks.size() - 1, *c.answer);
        ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); })) << c.name;
        EXPECT_THROW(handle.result(), NoSpeechDetected) << c.name;
    }
}

TEST_F(StreamingSpeech, FinishWaitsAtMostTheClampedTimeOut) {
    struct Case {
        double timeout;
        double expectedSeconds;
    };
    const Case cases[] = {
        {0, 0},
        {2, 2},
        {100, 30},
        {-3, 0},
        {std::numeric_limits<double>::infinity(), 5},
        {std::numeric_limits<double>::quiet_NaN(), 5},
    };
    for (const auto& c : cases) {
        start({Source::microphone}, true);
        feed(service.audioSink(Source::microphone));
        const auto began = queue.now();
        auto handle = finish(c.timeout);
        EXPECT_EQ(finishFailure(handle), kTimedOut) << c.timeout;
        const double waited = std::chrono::duration<double>(queue.now() - began).count();
        // The deadline is checked every 25 ms.
        EXPECT_GE(waited, c.expectedSeconds) << c.timeout;
        EXPECT_LT(waited, c.expectedSeconds + 0.026) << c.timeout;
        EXPECT_FALSE(service.isActive());
    }
}

TEST_F(StreamingSpeech, FinishTwiceOrWithoutARunIsNotRunning) {
    auto idle = finish(5);
    EXPECT_EQ(finishFailure(idle), "On-device dictation is not running.");
    start({Source::microphone});
    feed(service.audioSink(Source::microphone));
    auto first = finish(30);
    auto second = finish(30);
    EXPECT_EQ(finishFailure(second), "On-device dictation is not running.");
    EXPECT_FALSE(first.isDone());
    service.stop();
    ASSERT_TRUE(queue.runUntil([&] { return first.isDone(); }));
    EXPECT_THROW(first.result(), platform::CancellationError);
}

TEST_F(StreamingSpeech, NoSpeechWhileFinishingAfterRecognisedWordsIsAFailedSource) {
    start({Source::microphone, Source::system}, true);
    feed(service.audioSink(Source::microphone));
    feed(service.audioSink(Source::system));
    emit(0, final("words"));
    auto handle = finish(5);
    emit(1, noSpeech());
    EXPECT_EQ(finishFailure(handle), kIncomplete);
}

TEST_F(StreamingSpeech, ResultsAfterStopOrAfterTheirUtteranceEndedAreIgnored) {
    start({Source::microphone});
    const auto sink = service.audioSink(Source::microphone);
    feed(sink);
    emit(0, final("done"));
    emit(0, partial("late"));
    EXPECT_EQ(updates, std::vector<std::string>{"done"});
    feed(sink);
    service.stop();
    EXPECT_TRUE(recognition->tasks[1]->cancelled);
    recognition->tasks[1]->cancelled = false; // a result already on its way when the task was cancelled
    emit(1, partial("after stop"));
    EXPECT_EQ(updates, std::vector<std::string>{"done"});
}

TEST(SpeechAudioIngress, AcceptsOnlyTheOpenRun) {
    SpeechAudioIngress ingress;
    const auto run = platform::Uuid::random();
    const auto other = platform::Uuid::random();
    const auto item = [] { return SpeechAudioIngress::Item{{48000, 1, {0.5f}}, Source::microphone}; };
    EXPECT_FALSE(ingress.enqueue(item(), std::nullopt)); // nothing open
    ingress.open(run);
    EXPECT_EQ(ingress.enqueue(item(), std::nullopt), run);
    EXPECT_EQ(ingress.enqueue(item(), run), run);
    EXPECT_FALSE(ingress.enqueue(item(), other));
    EXPECT_TRUE(ingress.drain(other, true).empty());
    EXPECT_EQ(ingress.drain(run, false).size(), 2u);
    EXPECT_EQ(ingress.enqueue(item(), run), run);
    EXPECT_EQ(ingress.drain(run, true).size(), 1u);
    EXPECT_FALSE(ingress.enqueue(item(), run)); // closed
    EXPECT_FALSE(SpeechBufferTransfer::copy({48000, 2, {}}).has_value());
}

} // namespace
} // namespace vellorquin
