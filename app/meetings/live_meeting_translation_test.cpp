#include "app/library/app_error.h"
#include "app/library/provider_error.h"
#include "app/meetings/live_meeting_translation.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using Engine = LiveMeetingTranslation::Engine;

TEST(TranslationCaptionQueue, KeepsTheNewestBoundedCaption) {
    const std::string words = [] {
        std::string text;
        while (text.size() < 600)
            text += "word" + std::to_string(text.size()) + " ";
        return text.substr(0, 600);
    }();
    const std::string spaced478 = std::string(200, 'a') + " " + std::string(277, 'b');
    struct Case {
        const char* name;
        std::string text;
        std::string latest;
    } cases[] = {
        {"short, trimmed", "  hello there \n", "hello there"},
        {"exactly 480", std::string(480, 'x'), std::string(480, 'x')},
        {"600 without spaces", std::string(600, 'y'), std::string(480, 'y')},
        {"600 with words loses the cut word", words,
         [&] {
             const std::string last = words.substr(words.size() - 480);
             return last.substr(last.find(' ') + 1);
         }()},
        {"478 plus four trailing spaces counts as longer", spaced478 + "    ", std::string(277, 'b')},
    };
    for (const Case& c : cases) {
        TranslationCaptionQueue queue;
        queue.receive(c.text);
        EXPECT_EQ(queue.latest, c.latest) << c.name;
        EXPECT_TRUE(queue.submitted.empty());
    }
}

class LiveMeetingTranslationTest : public ::testing::Test {
protected:
    // A translation that answers after `delay` on the virtual clock, or fails with `failure`.
    LiveMeetingTranslation::Translate scripted() {
        return [this](std::string text) -> platform::Task<std::string> {
            sent.push_back(text);
            sentAt.push_back(queue.now());
            const auto answerAfter = delay;
            co_await platform::sleepFor(answerAfter);
            if (failure)
                throw ProviderError(*failure);
            co_return "[" + text + "]";
        };
    }
    void prepareModel(LiveMeetingTranslation& translation) {
        translation.prepareLanguageModel("en", "de", *platform::Url::parse("http://localhost:8080/v1/chat"),
                                         "model", "", scripted());
    }
    AppSettings settings() const {
        AppSettings s;
        s.rewriteEndpoint = "http://localhost:8080/v1/chat";
        s.rewriteModel = "model";
        return s;
    }
    void runFor(platform::MainQueue::Duration duration) { queue.advance(duration); }

    testing_support::TempDir dir;
    platform::ManualMainQueue queue;
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(dir / "defaults.json");
    std::vector<std::string> sent;
    std::vector<platform::MainQueue::TimePoint> sentAt;
    platform::MainQueue::Duration delay = 100ms;
    std::optional<std::string> failure;
};

TEST_F(LiveMeetingTranslationTest, TheEngineComesFromTheUserDefaults) {
    EXPECT_EQ(LiveMeetingTranslation(queue, defaults).engine(), Engine::apple);
    defaults->set("meetingTranslationEngine", "languageModel");
    EXPECT_EQ(LiveMeetingTranslation(queue, defaults).engine(), Engine::languageModel);
    defaults->set("meetingTranslationEngine", "somethingElse");
    EXPECT_EQ(LiveMeetingTranslation(queue, defaults).engine(), Engine::apple);

    LiveMeetingTranslation translation(queue, defaults);
    translation.selectEngine(Engine::languageModel);
    EXPECT_EQ(defaults->stringValue("meetingTranslationEngine"), "languageModel");
    EXPECT_EQ(LiveMeetingTranslation(queue, defaults).engine(), Engine::languageModel);
}

TEST_F(LiveMeetingTranslationTest, PreparingRefusesEqualOrEmptyLanguages) {
    LiveMeetingTranslation translation(queue, defaults, Engine::apple);
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"en", "en"}, {"", "de"}}) {
        translation.prepare(from, to);
        EXPECT_EQ(translation.error(), "Choose two different languages.");
        EXPECT_EQ(translation.status(), "Choose From and To, then prepare the languages.");
        EXPECT_FALSE(translation.sessionID());
    }
    translation.prepare("en", "es");
    EXPECT_TRUE(translation.sessionID());
    EXPECT_EQ(translation.source(), "en");
    EXPECT_EQ(translation.target(), "es");
    EXPECT_EQ(translation.status(),
              "Preparing on-device translation; approve any language download in the system prompt.");
}

TEST_F(LiveMeetingTranslationTest, APreparingSessionIsReleasedOnceTheLanguagesAreReady) {
    LiveMeetingTranslation translation(queue, defaults, Engine::apple);
    translation.prepare("en", "es");
    const platform::Uuid id = *translation.sessionID();
    auto loop = platform::spawn(queue, [&] {
        return translation.run(
            id, true, []() -> platform::Task<void> { co_return; }, scripted());
    });
    ASSERT_TRUE(queue.runUntil([&] { return loop.isDone(); }));
    EXPECT_TRUE(translation.ready());
    EXPECT_FALSE(translation.sessionID());
    EXPECT_EQ(translation.status(), "Languages installed. Translation activates when the meeting starts.");

    translation.beginCapture(std::nullopt);
    EXPECT_TRUE(translation.capturing());
    EXPECT_TRUE(translation.sessionID()) << "a capture asks the host for a session";
    EXPECT_EQ(translation.status(), "Waiting for speech…");
}

TEST_F(LiveMeetingTranslationTest, TheLanguageModelIsPreparedWithoutBeingContacted) {
    LiveMeetingTranslation translation(queue, defaults, Engine::languageModel);
    const auto endpoint = *platform::Url::parse("http://localhost:8080/v1/chat");
    EXPECT_THROW(
        try {
            translation.prepareLanguageModel("en", "en", endpoint, "model", "");
        } catch (const AppError& e) {
            EXPECT_STREQ(e.what(), "Choose different languages and configure a text model in Configuration.");
            throw;
        },
        AppError);
    EXPECT_THROW(translation.prepareLanguageModel("en", "de", endpoint, "", ""), AppError);
    EXPECT_THROW(translation.prepareLanguageModel("en", "de", *platform::Url::parse("http://example.com/v1"),
                                                  "model", ""),
                 ProviderError);
    EXPECT_FALSE(translation.ready());
    EXPECT_THROW(translation.beginCapture(std::nullopt), AppError);

    prepareModel(translation);
    EXPECT_TRUE(translation.ready());
    EXPECT_EQ(translation.status(),
              "Translation configured. The model is contacted only when the meeting starts.");
    EXPECT_TRUE(sent.empty());

    AppSettings changed = settings();
    changed.rewriteModel = "another";
    try {
        translation.beginCapture(changed);
        ADD_FAILURE();
    } catch (const AppError& error) {
        EXPECT_STREQ(error.what(),
                     "The translation provider changed. Prepare the languages again before starting.");
    }
    EXPECT_FALSE(translation.ready());
}

TEST_F(LiveMeetingTranslationTest, AStartWithoutSettingsSkipsTheProviderCheck) {
    LiveMeetingTranslation translation(queue, defaults, Engine::languageModel);
    prepareModel(translation);
    translation.beginCapture(std::nullopt);
    EXPECT_TRUE(translation.capturing());
    EXPECT_TRUE(translation.ready());
    EXPECT_EQ(translation.status(), "Waiting for speech…");
    runFor(200ms);
    EXPECT_EQ(sent, std::vector<std::string>{"Ready."}) << "the warm-up proves the route";
    translation.pauseCapture();
}

TEST_F(LiveMeetingTranslationTest, CaptionsAreTranslatedOneAtATimeAtMostEveryEightHundredMilliseconds) {
    LiveMeetingTranslation translation(queue, defaults, Engine::languageModel);
    prepareModel(translation);
    translation.beginCapture(settings());
    runFor(200ms);
    ASSERT_EQ(sent, std::vector<std::string>{"Ready."});
    EXPECT_EQ(translation.status(), "Language model ready for translated captions.");

    delay = 1s; // a slow model: the next caption waits for the answer
    translation.queue().receive("Guten Morgen");
    runFor(100ms);
    translation.queue().receive("Guten Morgen zusammen");
    runFor(300ms);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], "Guten Morgen");
    runFor(1s);
    EXPECT_EQ(translation.original(), "Guten Morgen");
    EXPECT_EQ(translation.translated(), "[Guten Morgen]");
    EXPECT_EQ(translation.status(), "Live translated preview · recent speech");
    ASSERT_TRUE(translation.lastLatency());
    EXPECT_NEAR(*translation.lastLatency(), 1.0, 0.1);
    runFor(200ms);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], "Guten Morgen zusammen");
    EXPECT_GE(sentAt[2] - sentAt[1], 800ms);

    delay = 50ms;
    translation.queue().receive("  Guten Morgen zusammen \n"); // only white space changed: nothing is sent
    runFor(3s);
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(LiveMeetingTranslationTest, AResultAfterThePauseIsDropped) {
    LiveMeetingTranslation translation(queue, defaults, Engine::languageModel);
    prepareModel(translation);
    translation.beginCapture(settings());
    translation.queue().receive("erste Zeile");
    runFor(500ms);
    EXPECT_EQ(translation.translated(), "[erste Zeile]");
    delay = 1s;
    translation.queue().receive("zweite Zeile");
    runFor(500ms); // sent 0.8 s after the first caption
    ASSERT_EQ(sent.back(), "zweite Zeile");
    translation.pauseCapture();
    runFor(2s);
    EXPECT_EQ(translation.translated(), "[erste Zeile]");
    EXPECT_EQ(translation.original(), "erste Zeile");
    EXPECT_TRUE(translation.ready());
    EXPECT_EQ(translation.status(), "Translation ready. Captions show the most recent translated speech.");
}

TEST_F(LiveMeetingTranslationTest, AFailedWarmUpInterruptsTranslationButNotTheRecording) {
    LiveMeetingTranslation translation(queue, defaults, Engine::languageModel);
    prepareModel(translation);
    failure = "Provider request failed (HTTP 500). Check the endpoint and provider status.";
    translation.beginCapture(settings());
    translation.queue().receive("Hallo");
    runFor(2s);
    EXPECT_EQ(sent, std::vector<std::string>{"Ready."});
    EXPECT_FALSE(translation.ready());
    EXPECT_EQ(translation.error(), failure);
    EXPECT_EQ(translation.status(),
              "Live translation interrupted. The original meeting recording continues.");
    EXPECT_TRUE(translation.capturing());
    translation.pauseCapture();
    EXPECT_EQ(translation.error(), failure) << "the error stays shown";
}

TEST_F(LiveMeetingTranslationTest, AFailedCaptionKeepsTheLastTranslationAndLatencyAndEndsTheLoop) {
    LiveMeetingTranslation translation(queue, defaults, Engine::languageModel);
    prepareModel(translation);
    translation.beginCapture(settings());
    translation.queue().receive("erste Zeile");
    runFor(500ms);
    ASSERT_EQ(translation.translated(), "[erste Zeile]");
    ASSERT_TRUE(translation.lastLatency());
    EXPECT_NEAR(*translation.lastLatency(), 0.1, 0.01) << "measured on the queue's clock";
    const double latency = *translation.lastLatency();

    delay = 2s;
    failure = "The translation model returned no text. Choose another model or translation engine.";
    translation.queue().receive("zweite Zeile");
    runFor(3s);
    EXPECT_EQ(translation.error(), failure);
    EXPECT_EQ(translation.status(),
              "Live translation interrupted. The original meeting recording continues.");
    EXPECT_FALSE(translation.ready());
    EXPECT_EQ(translation.lastLatency(), latency);
    EXPECT_EQ(translation.translated(), "[erste Zeile]");
    EXPECT_EQ(translation.original(), "erste Zeile");

    const auto count = sent.size();
    failure.reset();
    translation.queue().receive("dritte Zeile");
    runFor(3s);
    EXPECT_EQ(sent.size(), count) << "the loop is not retried";
    EXPECT_TRUE(translation.capturing()) << "until the recording ends";
}

TEST_F(LiveMeetingTranslationTest, ResetReturnsToTheUnpreparedState) {
    LiveMeetingTranslation translation(queue, defaults, Engine::languageModel);
    prepareModel(translation);
    translation.beginCapture(settings());
    translation.queue().receive("Hallo");
    runFor(1s);
    translation.reset();
    EXPECT_FALSE(translation.ready());
    EXPECT_FALSE(translation.capturing());
    EXPECT_FALSE(translation.sessionID());
    EXPECT_TRUE(translation.translated().empty());
    EXPECT_EQ(translation.status(), "Choose From and To, then prepare the languages.");
    const auto count = sent.size();
    runFor(2s);
    EXPECT_EQ(sent.size(), count);
}

} // namespace
} // namespace vellorquin
