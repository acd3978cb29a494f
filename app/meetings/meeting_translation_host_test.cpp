#include "app/meetings/meeting_translation_host.h"
#include "platform/apertium_translation.h"
#include "testing/platform/manual_main_queue.h"

#include <gtest/gtest.h>
#include <mutex>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using Engine = LiveMeetingTranslation::Engine;

// Pairs in a table; a session upper-cases its texts and counts what it translated.
class TableTranslation final : public platform::Translation {
public:
    std::vector<platform::TranslationLanguage> languages() override {
        return {{"es", "spanish"}, {"en", "English"}, {"de", "german"}, {"fr", "French"}};
    }
    std::unique_ptr<platform::TranslationSession> open(const std::string& source,
                                                       const std::string& target) override {
        std::lock_guard lock(mutex);
        ++opened;
        if (!(source == "en" && target == "es"))
            throw platform::Error(platform::ApertiumTranslation::notInstalledMessage(source, target));
        return std::make_unique<Session>(*this);
    }

    std::mutex mutex;
    int opened = 0;
    std::vector<std::string> translated;

private:
    class Session final : public platform::TranslationSession {
    public:
        explicit Session(TableTranslation& owner) : owner_(owner) {}
        std::string translate(std::string_view text) override {
            std::lock_guard lock(owner_.mutex);
            owner_.translated.emplace_back(text);
            std::string out(text);
            for (char& c : out)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return out;
        }

    private:
        TableTranslation& owner_;
    };
};

class MeetingTranslationHostTest : public ::testing::Test {
protected:
    bool settle() { return queue.runUntilIdle(false); }

    platform::ManualMainQueue queue;
    std::shared_ptr<TableTranslation> table = std::make_shared<TableTranslation>();
    LiveMeetingTranslation service{queue, nullptr, Engine::apple};
    std::unique_ptr<MeetingTranslationHost> host =
        std::make_unique<MeetingTranslationHost>(queue, service, table);
};

TEST_F(MeetingTranslationHostTest, ListsTheInstalledLanguagesByName) {
    ASSERT_TRUE(settle());
    std::vector<std::string> names;
    for (const auto& language : service.languages())
        names.push_back(language.name);
    EXPECT_EQ(names, (std::vector<std::string>{"English", "French", "german", "spanish"}));
}

// Languages as the translation lists them; no session opens.
class ListedTranslation final : public platform::Translation {
public:
    explicit ListedTranslation(std::vector<platform::TranslationLanguage> listed)
        : listed_(std::move(listed)) {}
    std::vector<platform::TranslationLanguage> languages() override { return listed_; }
    std::unique_ptr<platform::TranslationSession> open(const std::string&, const std::string&) override {
        throw platform::Error("no sessions here");
    }

private:
    std::vector<platform::TranslationLanguage> listed_;
};

TEST_F(MeetingTranslationHostTest, NamesThatDifferOnlyInLetterCaseKeepTheListedOrder) {
    host.reset();
    auto listed = std::make_shared<ListedTranslation>(std::vector<platform::TranslationLanguage>{
        {"zz", "lingua"}, {"bb", "Basque"}, {"yy", "Lingua"}, {"xx", "LINGUA"}});
    host = std::make_unique<MeetingTranslationHost>(queue, service, listed);
    ASSERT_TRUE(settle());
    std::vector<std::string> ids;
    for (const auto& language : service.languages())
        ids.push_back(language.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"bb", "zz", "yy", "xx"}));
}

TEST_F(MeetingTranslationHostTest, PreparingOpensASessionAndReleasesIt) {
    service.prepare("en", "es");
    EXPECT_EQ(host->configuration(), std::make_optional(std::pair<std::string, std::string>("en", "es")));
    ASSERT_TRUE(queue.runUntil([&] { return service.ready(); }));
    settle();
    EXPECT_EQ(service.status(), "Languages installed. Translation activates when the meeting starts.");
    EXPECT_FALSE(service.sessionID());
    EXPECT_FALSE(host->configuration());
    EXPECT_EQ(table->opened, 1);
}

TEST_F(MeetingTranslationHostTest, APairThatIsNotInstalledInterruptsWithTheReason) {
    service.prepare("en", "de");
    ASSERT_TRUE(queue.runUntil([&] { return service.error().has_value(); }));
    EXPECT_EQ(*service.error(), "On-device translation from English to German is not installed.");
    EXPECT_EQ(service.status(), "Live translation interrupted. The original meeting recording continues.");
    EXPECT_FALSE(service.ready());
    EXPECT_TRUE(service.sessionID()) << "until the next reset, preparation or pause";
    service.pauseCapture();
    EXPECT_FALSE(service.sessionID());
    EXPECT_FALSE(host->configuration());
    settle();
}

TEST_F(MeetingTranslationHostTest, ACaptureTranslatesCaptionsThroughItsSession) {
    service.prepare("en", "es");
    ASSERT_TRUE(queue.runUntil([&] { return service.ready() && !service.sessionID(); }));
    service.beginCapture(std::nullopt);
    service.queue().receive("good morning");
    ASSERT_TRUE(queue.runUntil([&] { return !service.translated().empty(); }));
    EXPECT_EQ(service.translated(), "GOOD MORNING");
    EXPECT_EQ(service.original(), "good morning");
    EXPECT_EQ(table->opened, 2);
    service.pauseCapture();
    EXPECT_FALSE(host->configuration());
    settle();
}

TEST_F(MeetingTranslationHostTest, TheLanguageModelEngineGetsNoSession) {
    service.selectEngine(Engine::languageModel);
    service.prepareLanguageModel("en", "es", *platform::Url::parse("http://localhost:1/v1"), "m", "",
                                 [](std::string text) -> platform::Task<std::string> { co_return text; });
    service.beginCapture(std::nullopt);
    EXPECT_TRUE(service.sessionID());
    EXPECT_FALSE(host->configuration());
    service.pauseCapture();
    settle();
    EXPECT_EQ(table->opened, 0);
}

TEST_F(MeetingTranslationHostTest, ANewIdForTheSamePairRestartsTheAction) {
    service.prepare("en", "es");
    service.prepare("en", "es");
    EXPECT_EQ(host->actionsStarted(), 2);
    ASSERT_TRUE(queue.runUntil([&] { return service.ready(); }));
    settle();
    service.prepare("en", "fr");
    EXPECT_EQ(host->configuration(), std::make_optional(std::pair<std::string, std::string>("en", "fr")));
    settle();
}

TEST_F(MeetingTranslationHostTest, ASessionAskedForBeforeTheHostWasMadeIsLeftAlone) {
    host.reset();
    settle();
    service.prepare("en", "es");
    host = std::make_unique<MeetingTranslationHost>(queue, service, table);
    settle();
    EXPECT_FALSE(host->configuration());
    EXPECT_EQ(host->actionsStarted(), 0);
    EXPECT_EQ(table->opened, 0);
    EXPECT_FALSE(service.ready());

    service.prepare("en", "es"); // a later change is followed
    EXPECT_EQ(host->configuration(), std::make_optional(std::pair<std::string, std::string>("en", "es")));
    ASSERT_TRUE(queue.runUntil([&] { return service.ready(); }));
    settle();
}

TEST_F(MeetingTranslationHostTest, DestroyingTheHostResetsTheController) {
    service.prepare("en", "es");
    ASSERT_TRUE(queue.runUntil([&] { return service.ready(); }));
    host.reset();
    EXPECT_FALSE(service.ready());
    EXPECT_EQ(service.status(), "Choose From and To, then prepare the languages.");
    settle();
}

} // namespace
} // namespace vellorquin
