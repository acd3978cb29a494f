#include "platform/audio/audio_file_reader.h"
#include "platform/pocketsphinx_recognition.h"
#include "platform/subprocess.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace platform {
namespace {

// The events of one task, gathered from the recogniser's thread.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SpeechRecognitionEvent> received;

    SpeechEventHandler handler() {
        return [this](const SpeechRecognitionEvent& event) {
            {
                std::lock_guard lock(mutex);
                received.push_back(event);
            }
            changed.notify_all();
        };
    }

    // Waits for the task's last event (a final result or an error); the limit only guards against a hang.
    std::optional<SpeechRecognitionEvent> last() {
        std::unique_lock lock(mutex);
        const bool ended = changed.wait_for(lock, std::chrono::seconds(120), [this] {
            return !received.empty() && (received.back().isFinal || received.back().error);
        });
        if (!ended)
            return std::nullopt;
        return received.back();
    }
};

audio::AudioBuffer spoken(const testing_support::TempDir& folder, const std::string& sentence) {
    SpawnOptions options;
    options.executable = "/usr/bin/espeak-ng";
    options.arguments = {"-w", (folder / "spoken.wav").string(), sentence};
    options.standardOutput = Redirect::null();
    options.standardError = Redirect::null();
    Subprocess espeak(options);
    if (!espeak.wait().succeeded())
        throw std::runtime_error("espeak-ng failed");
    return audio::readAll(folder / "spoken.wav");
}

void feed(SpeechRecognitionTask& task, const audio::AudioBuffer& audio) {
    const std::size_t block = 2048 * static_cast<std::size_t>(audio.channels);
    for (std::size_t at = 0; at < audio.samples.size(); at += block) {
        const std::size_t size = std::min(block, audio.samples.size() - at);
        task.append(audio.sampleRate, audio.channels, std::span(audio.samples).subspan(at, size));
    }
}

TEST(PocketsphinxRecognition, OffersTheInstalledEnglishModel) {
    auto recognition = pocketsphinxRecognition();
    const auto locales = recognition->supportedLocales();
    EXPECT_NE(std::ranges::find(locales, "en_US"), locales.end());
    auto recognizer = recognition->makeRecognizer("en_US");
    ASSERT_NE(recognizer, nullptr);
    EXPECT_EQ(recognizer->localeIdentifier(), "en_US");
    EXPECT_TRUE(recognizer->supportsOnDeviceRecognition());
    EXPECT_EQ(recognition->makeRecognizer("de_DE"), nullptr);
}

TEST(PocketsphinxRecognition, AFolderWithoutCompleteModelsOffersNothing) {
    testing_support::TempDir root;
    std::filesystem::create_directories(root / "fr-fr" / "fr-fr"); // no language model, no dictionary
    testing_support::writeFile(root / "fr-fr" / "fr-fr.lm.bin", "");
    auto recognition = pocketsphinxRecognition(root.path());
    EXPECT_TRUE(recognition->supportedLocales().empty());
    EXPECT_EQ(recognition->makeRecognizer("fr_FR"), nullptr);
}

TEST(PocketsphinxRecognition, RecognisesASpokenSentence) {
    testing_support::TempDir folder;
    const auto audio = spoken(folder, "the quick brown fox jumps over the lazy dog");
    auto recognizer = pocketsphinxRecognition()->makeRecognizer("en_US");
    Events events;
    auto task = recognizer->recognize({}, events.handler());
    feed(*task, audio); // in the speaker's own rate: the recogniser converts it for its model
    task->endAudio();
    const auto last = events.last();
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(last->isFinal);
    ASSERT_TRUE(last->text.has_value());
    EXPECT_FALSE(last->text->empty());
    EXPECT_FALSE(last->error.has_value());
}

TEST(PocketsphinxRecognition, SilenceEndsWithTheNoSpeechError) {
    auto recognizer = pocketsphinxRecognition()->makeRecognizer("en_US");
    Events events;
    auto task = recognizer->recognize({}, events.handler());
    const std::vector<float> silence(48000 * 2 * 2, 0.0f);
    task->append(48000, 2, silence);
    task->endAudio();
    const auto last = events.last();
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(last->noSpeech);
    EXPECT_TRUE(last->error.has_value());
    EXPECT_FALSE(last->text.has_value());
}

TEST(PocketsphinxRecognition, ACancelledTaskReportsNothingAndTheNextOneStillWorks) {
    testing_support::TempDir folder;
    const auto audio = spoken(folder, "hello world");
    auto recognizer = pocketsphinxRecognition()->makeRecognizer("en_US");
    Events cancelledEvents;
    auto cancelled = recognizer->recognize({}, cancelledEvents.handler());
    cancelled->cancel();
    feed(*cancelled, audio);
    cancelled->endAudio();

    Events events;
    auto task = recognizer->recognize({}, events.handler());
    feed(*task, audio);
    task->endAudio();
    ASSERT_TRUE(events.last().has_value());
    std::lock_guard lock(cancelledEvents.mutex);
    EXPECT_TRUE(cancelledEvents.received.empty());
}

} // namespace
} // namespace platform
