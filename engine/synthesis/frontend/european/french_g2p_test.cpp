#include "engine/synthesis/frontend/european/french_g2p.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

// Answers words from a table in general IPA, records the words asked, fails on one word when told to.
class RecordingFrenchFallback {
public:
    explicit RecordingFrenchFallback(std::map<std::string, std::optional<std::string>> answers)
        : answers_(std::move(answers)) {}

    void failOn(std::string word) {
        std::lock_guard lock(mutex_);
        failing_ = std::move(word);
    }
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

    FrenchG2P::Fallback function() {
        return [this](const std::string& word) -> std::optional<std::string> {
            std::lock_guard lock(mutex_);
            asked_.push_back(word);
            if (word == failing_)
                throw std::runtime_error("fallback failed");
            const auto found = answers_.find(word);
            return found == answers_.end() ? std::nullopt : found->second;
        };
    }

private:
    std::map<std::string, std::optional<std::string>> answers_;
    mutable std::mutex mutex_;
    std::string failing_;
    std::vector<std::string> asked_;
};

KokoroAneLexicon smallLexicon() {
    KokoroAneLexicon lexicon;
    lexicon.lower.insert("le", "lə");
    lexicon.lower.insert("chat", "ʃa");
    lexicon.lower.insert("noir", "nwaʁ");
    return lexicon;
}

class FrenchG2PTest : public ::testing::Test {
protected:
    RecordingFrenchFallback fallback{
        {{"paris", "paʁi"}, {"aujourd", "oʒuʁd"}, {"hui", "ɥi"}, {"zut", std::nullopt}}};
    FrenchG2P g2p{smallLexicon(), fallback.function()};
};

TEST_F(FrenchG2PTest, KnownWordsNeverReachTheFallback) {
    EXPECT_EQ(g2p.phonemize("le chat noir"), "lə ʃˈa nwˈaʁ");
    EXPECT_TRUE(fallback.asked().empty());
    EXPECT_EQ(g2p.phonemize(""), "");
    EXPECT_TRUE(fallback.asked().empty());
}

TEST_F(FrenchG2PTest, AsksOncePerDistinctWord) {
    EXPECT_EQ(g2p.phonemize("Paris, le chat de paris."), "paʁˈi, lə ʃˈa paʁˈi.");
    EXPECT_EQ(fallback.asked(), (std::vector<std::string>{"paris", "de"}));
    g2p.phonemize("PARIS");
    EXPECT_EQ(fallback.asked().size(), 2u) << "kept for the life of the object";
}

TEST_F(FrenchG2PTest, AWordWithoutAnswerIsKeptEmptyAndLeftOut) {
    EXPECT_EQ(g2p.phonemize("zut le chat"), "lə ʃˈa");
    EXPECT_EQ(g2p.phonemize("zut zut"), "");
    EXPECT_EQ(fallback.asked(), std::vector<std::string>{"zut"});
}

TEST_F(FrenchG2PTest, SendsTheLettersOfAnApostropheWordAsParts) {
    EXPECT_EQ(g2p.phonemize("aujourd'hui"), "oʒuʁdyˈi");
    EXPECT_EQ(fallback.asked(), (std::vector<std::string>{"aujourd", "hui"}));
}

TEST_F(FrenchG2PTest, AFailureKeepsTheAnswersBeforeIt) {
    fallback.failOn("hui");
    EXPECT_THROW(g2p.phonemize("paris aujourd'hui"), std::runtime_error);
    fallback.failOn("");
    EXPECT_EQ(g2p.phonemize("paris aujourd'hui"), "paʁˈi oʒuʁdyˈi");
    EXPECT_EQ(fallback.asked(), (std::vector<std::string>{"paris", "aujourd", "hui", "hui"}));
}

TEST_F(FrenchG2PTest, ConcurrentCallsGiveTheSerialResults) {
    const std::vector<std::string> texts{"Paris, le chat.", "aujourd'hui zut", "le chat noir"};
    RecordingFrenchFallback serialFallback{{{"paris", "paʁi"}, {"aujourd", "oʒuʁd"}, {"hui", "ɥi"}}};
    FrenchG2P serialG2p(smallLexicon(), serialFallback.function());
    std::vector<std::string> serial;
    for (const auto& text : texts)
        serial.push_back(serialG2p.phonemize(text));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < texts.size(); ++i)
                    EXPECT_EQ(g2p.phonemize(texts[i]), serial[i]);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
}

TEST(FrenchG2P, TheFallbackRunsOutsideTheLock) {
    // A fallback that waits for a second call to reach it proves that calls do not wait on each other.
    std::atomic<int> inside{0};
    FrenchG2P g2p(KokoroAneLexicon{}, [&](const std::string& word) -> std::optional<std::string> {
        ++inside;
        while (inside.load() < 2)
            std::this_thread::yield();
        return word == "un" ? std::optional<std::string>("a") : std::optional<std::string>("b");
    });
    std::thread other([&] { g2p.phonemize("deux"); });
    g2p.phonemize("trois");
    other.join();
    EXPECT_EQ(inside.load(), 2);
}

} // namespace
} // namespace corvenna
