#include "engine/asr/streaming/punctuation_commit_layer.h"
#include "engine/foundation/corvenna_error.h"
#include "testing/platform/manual_main_queue.h"

#include <chrono>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace corvenna {
namespace {

using namespace std::chrono_literals;

const std::set<std::string> kMarks = {".", "?", "!"};

struct Layer {
    explicit Layer(bool commitOnTimeout = true)
        : layer(std::make_unique<PunctuationCommitLayer>(2.0, kMarks, commitOnTimeout, queue)) {
        layer->setUpdateCallback([this](const CommitLayerUpdate& update) { updates.push_back(update); });
    }
    platform::ManualMainQueue queue;
    std::unique_ptr<PunctuationCommitLayer> layer;
    std::vector<CommitLayerUpdate> updates;
};

TEST(PunctuationCommitLayer, CommitsThroughTheLastMarkOfAHypothesis) {
    struct Case {
        std::string text;
        std::string committed;
        std::string ghost;
        std::string total;
        std::optional<CommitReason> reason;
    };
    const Case cases[] = {
        {"Hello world. How are", "Hello world. ", "How are", "Hello world. How are",
         CommitReason::punctuation(".")},
        {"Hello world.", "Hello world. ", "", "Hello world. ", CommitReason::punctuation(".")},
        {"a.b", "a. ", "b", "a. b", CommitReason::punctuation(".")},
        {"One. Two. Three", "One. Two. ", "Three", "One. Two. Three", CommitReason::punctuation(".")},
        {"Wait...   yes", "Wait...   ", "yes", "Wait...   yes", CommitReason::punctuation(".")},
        {"Really? Yes", "Really? ", "Yes", "Really? Yes", CommitReason::punctuation("?")},
        {"Straße ist naß! Ja", "Straße ist naß! ", "Ja", "Straße ist naß! Ja",
         CommitReason::punctuation("!")},
        {"how are you", "", "how are you", "how are you", std::nullopt},
        {"", "", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        Layer fixture;
        const CommitLayerUpdate update = fixture.layer->processPartialText(c.text);
        EXPECT_EQ(update.committedText, c.committed) << c.text;
        EXPECT_EQ(update.ghostText, c.ghost) << c.text;
        EXPECT_EQ(update.totalText, c.total) << c.text;
        EXPECT_EQ(update.lastCommitReason, c.reason) << c.text;
        ASSERT_EQ(fixture.updates.size(), 1u);
        EXPECT_EQ(fixture.updates[0].totalText, c.total);
    }
}

TEST(PunctuationCommitLayer, PunctuationReasonsCompareByCharacter) {
    EXPECT_EQ(CommitReason::punctuation("."), CommitReason::punctuation("."));
    EXPECT_NE(CommitReason::punctuation("."), CommitReason::punctuation("?"));
    EXPECT_NE(CommitReason::manualCommit(), CommitReason::endOfUtterance());
}

TEST(PunctuationCommitLayer, PunctuationCommitStartsNoTimer) {
    Layer fixture;
    fixture.layer->processPartialText("Hello world. How are");
    fixture.queue.runUntilIdle(true);
    EXPECT_EQ(fixture.updates.size(), 1u);
    EXPECT_EQ(fixture.layer->ghostText(), "How are");
}

TEST(PunctuationCommitLayer, TimerCommitsTheGhostAfterTheTimeout) {
    Layer fixture;
    fixture.layer->processPartialText("how are you");
    fixture.queue.advance(1999ms);
    EXPECT_EQ(fixture.updates.size(), 1u);
    fixture.queue.advance(1ms);
    ASSERT_EQ(fixture.updates.size(), 2u);
    EXPECT_EQ(fixture.updates[1].committedText, "how are you");
    EXPECT_EQ(fixture.updates[1].ghostText, "");
    EXPECT_EQ(fixture.updates[1].totalText, "how are you");
    EXPECT_EQ(fixture.updates[1].lastCommitReason, CommitReason::debounceTimeout());
}

TEST(PunctuationCommitLayer, TimerWithoutCommitOnTimeoutReportsNothing) {
    Layer fixture(false);
    fixture.layer->processPartialText("how are you");
    fixture.queue.runUntilIdle(true);
    EXPECT_EQ(fixture.updates.size(), 1u);
    EXPECT_EQ(fixture.layer->committedText(), "");
}

TEST(PunctuationCommitLayer, EmptyHypothesisClearsTheGhostAndItsTimerReportsNothing) {
    Layer fixture;
    fixture.layer->processPartialText("Done. tail");
    fixture.layer->processPartialText("");
    EXPECT_EQ(fixture.updates.back().ghostText, "");
    EXPECT_EQ(fixture.updates.back().lastCommitReason, std::nullopt);
    fixture.queue.runUntilIdle(true);
    EXPECT_EQ(fixture.updates.size(), 2u);
}

TEST(PunctuationCommitLayer, NewHypothesisCancelsThePendingCommit) {
    Layer fixture;
    fixture.layer->processPartialText("how are");
    fixture.queue.advance(1500ms);
    fixture.layer->processPartialText("how are you");
    fixture.queue.advance(1500ms); // the first timer's time has passed; it must not commit
    EXPECT_EQ(fixture.updates.size(), 2u);
    fixture.queue.advance(500ms);
    ASSERT_EQ(fixture.updates.size(), 3u);
    EXPECT_EQ(fixture.updates[2].committedText, "how are you");
}

TEST(PunctuationCommitLayer, CommitRequestsJoinWithOneSpace) {
    struct Case {
        std::string first;
        std::string second;
        std::string committed;
    };
    const Case cases[] = {
        {"Hello.", "world", "Hello. world"}, // committed ends with the added space: none is added
        {"Hello", "world", "Hello world"},
    };
    for (const Case& c : cases) {
        Layer fixture;
        fixture.layer->processPartialText(c.first);
        if (!fixture.layer->ghostText().empty())
            fixture.layer->manualCommit();
        fixture.layer->processPartialText(c.second);
        const CommitLayerUpdate update = fixture.layer->processEOU();
        EXPECT_EQ(update.committedText, c.committed) << c.first;
        EXPECT_EQ(update.ghostText, "");
        EXPECT_EQ(update.totalText, c.committed);
        EXPECT_EQ(update.lastCommitReason, CommitReason::endOfUtterance());
    }
}

TEST(PunctuationCommitLayer, ManualCommitWithoutGhostStillReports) {
    Layer fixture;
    fixture.layer->processPartialText("Hi.");
    const CommitLayerUpdate update = fixture.layer->manualCommit();
    EXPECT_EQ(update.committedText, "Hi. ");
    EXPECT_EQ(update.totalText, "Hi. ");
    EXPECT_EQ(update.lastCommitReason, CommitReason::manualCommit());
    EXPECT_EQ(fixture.updates.size(), 2u);
}

TEST(PunctuationCommitLayer, DisplayJoinsWithoutSpaceWhileTimerCommitInsertsOne) {
    Layer fixture;
    fixture.layer->processPartialText("Hello world");
    fixture.layer->manualCommit();
    EXPECT_EQ(fixture.layer->processPartialText("next").totalText, "Hello worldnext");
    fixture.queue.runUntilIdle(true);
    EXPECT_EQ(fixture.updates.back().committedText, "Hello world next");
    EXPECT_EQ(fixture.updates.back().lastCommitReason, CommitReason::debounceTimeout());
}

TEST(PunctuationCommitLayer, CommitRequestCancelsTheTimer) {
    Layer fixture;
    fixture.layer->processPartialText("pending");
    fixture.layer->processEOU();
    fixture.layer->processPartialText("");
    fixture.queue.runUntilIdle(true);
    EXPECT_EQ(fixture.layer->committedText(), "pending");
    EXPECT_EQ(fixture.updates.size(), 3u);
}

TEST(PunctuationCommitLayer, ResetReportsEmptyTextsAndStopsTheTimer) {
    Layer fixture;
    fixture.layer->processPartialText("One. two");
    fixture.layer->reset();
    ASSERT_EQ(fixture.updates.size(), 2u);
    EXPECT_EQ(fixture.updates[1].committedText, "");
    EXPECT_EQ(fixture.updates[1].ghostText, "");
    EXPECT_EQ(fixture.updates[1].totalText, "");
    EXPECT_EQ(fixture.updates[1].lastCommitReason, std::nullopt);
    fixture.queue.runUntilIdle(true);
    EXPECT_EQ(fixture.updates.size(), 2u);
}

TEST(PunctuationCommitLayer, TimerAfterTheLayerIsGoneDoesNothing) {
    Layer fixture;
    fixture.layer->processPartialText("dangling");
    fixture.layer.reset();
    EXPECT_TRUE(fixture.queue.runUntilIdle(true));
    EXPECT_EQ(fixture.updates.size(), 1u);
}

TEST(PunctuationCommitLayer, RefusesTimeoutsItCannotCount) {
    platform::ManualMainQueue queue;
    for (const double timeout :
         {-1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 1e10}) {
        EXPECT_THROW(PunctuationCommitLayer(timeout, kMarks, true, queue), Error) << timeout;
    }
    EXPECT_NO_THROW(PunctuationCommitLayer(0.0, kMarks, true, queue));
}

} // namespace
} // namespace corvenna
