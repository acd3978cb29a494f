#include "app/core/app_store.h"
#include "app/ui/shell/history_model.h"
#include "app/ui/shell/model_log_test_support.h"
#include "app/ui/shell/shell_test_fixture.h"

#include <QLocale>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace vellorquin::ui {
namespace {

Transcript dictation(std::string text) {
    Transcript entry;
    entry.date = platform::Date::now();
    entry.raw = text;
    entry.title = text;
    entry.text = std::move(text);
    entry.mode = "Dictation";
    return entry;
}

class HistoryModelTest : public ShellTest {
protected:
    std::vector<std::string> texts(const HistoryModel& model) {
        std::vector<std::string> result;
        for (int row = 0; row < model.rowCount(); ++row)
            result.push_back(model.entry(row).text);
        return result;
    }
    std::vector<std::string> texts(const HistorySearch& search) {
        std::vector<std::string> result;
        for (int row = 0; row < search.rowCount(); ++row)
            result.push_back(search.entry(row).text);
        return result;
    }
    void setHistory(std::vector<Transcript> history) {
        store().updateLibrary([&](LibraryState& library) { library.history = std::move(history); });
        settle();
    }
};

TEST_F(HistoryModelTest, ListsTheDictationsOfTheStoreInStoredOrderWithoutMeetings) {
    start();
    Transcript meeting = dictation("Roadmap review");
    meeting.isMeeting = true;
    setHistory({dictation("Call the bank."), meeting, dictation("Book the café.")});
    HistoryModel model(store());
    EXPECT_EQ(texts(model), (std::vector<std::string>{"Call the bank.", "Book the café."}));
    EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), QStringLiteral("Book the café."));
}

TEST_F(HistoryModelTest, InsertsNewEntriesWhereTheyStandAndTouchesNoOtherRow) {
    start();
    const Transcript a = dictation("A"), b = dictation("B"), c = dictation("C");
    setHistory({a, c});
    HistoryModel model(store());
    ModelLog log(model);
    setHistory({dictation("new first"), a, b, c, dictation("last 1"), dictation("last 2")});
    EXPECT_EQ(texts(model), (std::vector<std::string>{"new first", "A", "B", "C", "last 1", "last 2"}));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"inserted 0", "inserted 2", "inserted 4-5"}));
}

TEST_F(HistoryModelTest, RemovesDeletedEntriesAndTouchesNoOtherRow) {
    start();
    const Transcript a = dictation("A"), b = dictation("B"), c = dictation("C"), d = dictation("D"),
                     e = dictation("E");
    setHistory({a, b, c, d, e});
    HistoryModel model(store());
    ModelLog log(model);
    store().deleteTranscript(b);
    settle();
    setHistory({c, e});
    EXPECT_EQ(texts(model), (std::vector<std::string>{"C", "E"}));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"removed 1", "removed 2", "removed 0"}));
}

TEST_F(HistoryModelTest, ADictationAddedWithAnEditInTheSameTurnTouchesTheirRowsOnly) {
    start();
    const Transcript a = dictation("A"), b = dictation("B"), c = dictation("C");
    setHistory({a, b, c});
    HistoryModel model(store());
    ModelLog log(model);
    Transcript edited = b;
    edited.text = "B, edited";
    setHistory({dictation("new"), a, edited, c});
    EXPECT_EQ(texts(model), (std::vector<std::string>{"new", "A", "B, edited", "C"}));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"inserted 0", "changed 2"}));

    setHistory({dictation("new"), a, edited, c}); // another new entry in the first one's place
    setHistory({a, edited});
    EXPECT_EQ(texts(model), (std::vector<std::string>{"A", "B, edited"}));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"inserted 0", "changed 2", "removed 0", "inserted 0",
                                                   "removed 3", "removed 0"})); // runs go from the bottom up
}

TEST_F(HistoryModelTest, AnEditChangesOnlyTheEditedRow) {
    start();
    const Transcript a = dictation("A"), b = dictation("B"), c = dictation("C");
    setHistory({a, b, c});
    HistoryModel model(store());
    ModelLog log(model);
    store().updateLibrary([](LibraryState& library) {
        library.history.edit(1, [](Transcript& entry) { entry.text = "B, edited"; });
    });
    settle();
    EXPECT_EQ(texts(model), (std::vector<std::string>{"A", "B, edited", "C"}));
    EXPECT_EQ(log.lines, std::vector<std::string>{"changed 1"});
}

TEST_F(HistoryModelTest, StoreChangesThatLeaveTheHistoryAloneReachNoRow) {
    start();
    setHistory({dictation("A"), dictation("B")});
    HistoryModel model(store());
    ModelLog log(model);
    store().updateLibrary(
        [](LibraryState& library) { library.settings.liveCaptions = !library.settings.liveCaptions; });
    Transcript meeting = dictation("Standup");
    meeting.isMeeting = true;
    store().updateLibrary([&](LibraryState& library) { library.history.push_back(meeting); });
    settle();
    EXPECT_EQ(texts(model), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

TEST_F(HistoryModelTest, AReorderedHistoryIsShownAnew) {
    start();
    const Transcript a = dictation("A"), b = dictation("B");
    setHistory({a, b});
    HistoryModel model(store());
    ModelLog log(model);
    setHistory({b, a});
    EXPECT_EQ(texts(model), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(log.lines, std::vector<std::string>{"reset"});
}

TEST_F(HistoryModelTest, TheSearchShowsTheEntriesItFindsAndFollowsTheStore) {
    start();
    const Transcript a = dictation("Send the report to Dana."), b = dictation("Book the café for Friday.");
    setHistory({a, b});
    HistoryModel model(store());
    HistorySearch search(model);
    search.setSearch(QStringLiteral("CAFÉ"));
    EXPECT_EQ(texts(search), std::vector<std::string>{"Book the café for Friday."});

    ModelLog log(search);
    store().updateLibrary([](LibraryState& library) {
        library.history.edit(0, [](Transcript& entry) { entry.text = "Lunch at the café."; });
    });
    settle();
    EXPECT_EQ(texts(search), (std::vector<std::string>{"Lunch at the café.", "Book the café for Friday."}))
        << "an edit that now matches joins the results";
    store().updateLibrary([](LibraryState& library) { library.history.erase(library.history.begin() + 1); });
    settle();
    EXPECT_EQ(texts(search), std::vector<std::string>{"Lunch at the café."});
    EXPECT_EQ(log.lines, (std::vector<std::string>{"inserted 0", "removed 1"}));

    search.setSearch(QStringLiteral("no such words"));
    EXPECT_EQ(search.rowCount(), 0);
    search.setSearch(QString());
    EXPECT_EQ(texts(search), std::vector<std::string>{"Lunch at the café."});
}

TEST_F(HistoryModelTest, TypingAndErasingFindWhatASearchFromScratchFinds) {
    start();
    setHistory({dictation("Book the café for Friday."), dictation("Call the bank."),
                dictation("Cancel the car."), dictation("Lunch at the CAFÉ.")});
    HistoryModel model(store());
    HistorySearch search(model);
    const auto fresh = [&](const QString& typed) {
        HistorySearch scratch(model);
        scratch.setSearch(typed);
        return texts(scratch);
    };
    // Typing "café" letter by letter, erasing it and typing "call".
    for (const char* typed :
         {"c", "ca", "caf", "café", "caf", "ca", "c", "", "c", "ca", "cal", "call", "ca"}) {
        search.setSearch(QString::fromUtf8(typed));
        EXPECT_EQ(texts(search), fresh(QString::fromUtf8(typed))) << typed;
    }
    EXPECT_EQ(texts(search), (std::vector<std::string>{"Book the café for Friday.", "Call the bank.",
                                                       "Cancel the car.", "Lunch at the CAFÉ."}));

    // A search remembered from before a change of the history is looked for again.
    search.setSearch(QStringLiteral("cal"));
    store().updateLibrary([](LibraryState& library) {
        library.history.edit(0, [](Transcript& entry) { entry.text = "Call Dana about the café."; });
    });
    settle();
    search.setSearch(QStringLiteral("ca"));
    search.setSearch(QStringLiteral("cal"));
    EXPECT_EQ(texts(search), (std::vector<std::string>{"Call Dana about the café.", "Call the bank."}));
}

TEST_F(HistoryModelTest, TheSearchLooksInTheRawTextAndTitleAsWell) {
    start();
    Transcript renamed = dictation("Call the bank.");
    renamed.title = "Finance follow-up";
    Transcript rewritten = dictation("Lunch booked.");
    rewritten.raw = "lunch booked at the bistro";
    setHistory({renamed, rewritten});
    HistoryModel model(store());
    HistorySearch search(model);
    struct Case {
        const char* search;
        std::vector<std::string> found;
    } cases[] = {
        {"FINANCE", {"Call the bank."}},
        {"bistro", {"Lunch booked."}},
        {"booked.", {"Lunch booked."}}, // the final text, as the raw one has no full stop
        {"bank.\nfinance", {}},         // fields are not searched as one text
    };
    for (const Case& c : cases) {
        search.setSearch(QString::fromUtf8(c.search));
        EXPECT_EQ(texts(search), c.found) << c.search;
    }
    search.setSearch(QStringLiteral("bank.") + QChar(0) + QStringLiteral("finance"));
    EXPECT_EQ(search.rowCount(), 0) << "the separator of the folded fields is never found";
}

TEST_F(HistoryModelTest, TheSearchIgnoresLetterCaseInEveryScriptAndKeepsAccents) {
    start();
    struct Case {
        const char* what;
        const char* text;
        const char* search;
        bool found;
    };
    const Case cases[] = {
        {"upper case in the search", "send the report", "REPORT", true},
        {"upper case in the entry", "SEND THE REPORT", "report", true},
        {"mixed case on both sides", "Dana's Budget", "dANA'S bUDGET", true},
        {"an accented capital", "Lunch at the café.", "CAFÉ", true},
        {"an accented capital in the entry", "LUNCH AT THE CAFÉ.", "café", true},
        {"accents count", "Lunch at the café.", "cafe", false},
        {"an accent that is missing in the entry", "Lunch at the cafe.", "café", false},
        {"a letter written as letter and accent", "Lunch at the cafe\u0301.", "CAFÉ", true},
        {"umlauts", "ÄRGER MIT ÖL UND ÜBEL", "ärger mit öl und übel", true},
        {"Greek", "ΑΘΗΝΑ", "αθηνα", true},
        {"Cyrillic", "Встреча в МОСКВЕ", "москве", true},
        {"Cyrillic, another word", "Встреча в МОСКВЕ", "москва", false},
        {"Armenian", "ՀԱՅԱՍՏԱՆ", "հայաստան", true},
        {"scripts without case", "会议记录 كتاب", "记录 كتاب", true},
        {"an empty search", "anything", "", true},
        {"spaces count", "the report", "the  report", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setHistory({dictation(c.text)});
        HistoryModel model(store());
        HistorySearch search(model);
        const QString typed = QString::fromUtf8(c.search);
        search.setSearch(typed);
        EXPECT_EQ(search.rowCount(), c.found ? 1 : 0);
        EXPECT_EQ(historyEntryMatches(model.entry(0), typed), c.found) << "the rule alone";
    }
}

TEST_F(HistoryModelTest, ASearchFindsEveryEntryOfALongHistoryFoldedInTheBackground) {
    start();
    std::vector<Transcript> history;
    for (int n = 0; n < 3000; ++n)
        history.push_back(dictation(n % 3 == 0 ? "Call DANA about item " + std::to_string(n) + "."
                                               : "Book the café, item " + std::to_string(n) + "."));
    setHistory(history);
    HistoryModel model(store());
    // Changes while the fold may still run: an entry added at the top and one edited; each is searched as
    // it is now.
    store().updateLibrary([](LibraryState& library) {
        library.history.insert(library.history.begin(), dictation("Dana, new at the top."));
        library.history.edit(2, [](Transcript& entry) { entry = dictation("Edited: nothing to find."); });
    });
    settle();
    HistorySearch search(model);
    search.setSearch(QStringLiteral("dana"));
    EXPECT_EQ(search.rowCount(), 1 + 1000);
    EXPECT_EQ(search.entry(0).text, "Dana, new at the top.");
    search.setSearch(QStringLiteral("CAFÉ, ITEM 1."));
    ASSERT_EQ(search.rowCount(), 0) << "item 1 was edited";
    search.setSearch(QStringLiteral("CAFÉ, ITEM 2."));
    ASSERT_EQ(search.rowCount(), 1);
    EXPECT_EQ(search.entry(0).text, "Book the café, item 2.");
}

} // namespace
} // namespace vellorquin::ui

namespace vellorquin::ui {
namespace {

Transcript meeting(std::string text, std::string raw = "", std::string title = "") {
    Transcript entry = dictation(std::move(text));
    if (!raw.empty())
        entry.raw = std::move(raw);
    entry.title = title.empty() ? entry.text : std::move(title);
    entry.mode = "Meeting";
    entry.isMeeting = true;
    return entry;
}

using MeetingModelTest = HistoryModelTest;

TEST_F(MeetingModelTest, ListsTheMeetingsOfTheStoreInStoredOrderSharingTheirEntries) {
    start();
    setHistory({meeting("Roadmap review"), dictation("Call the bank."), meeting("Hiring sync")});
    HistoryModel model(store(), HistoryKind::meetings);
    EXPECT_EQ(model.kind(), HistoryKind::meetings);
    EXPECT_EQ(texts(model), (std::vector<std::string>{"Roadmap review", "Hiring sync"}));
    EXPECT_EQ(&model.entry(1), &store().library().history[2]) << "the row holds the store's entry, no copy";
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("Roadmap review"));
}

TEST_F(MeetingModelTest, AddedDeletedAndEditedMeetingsTouchOnlyTheirRows) {
    start();
    const Transcript a = meeting("A"), b = meeting("B"), c = meeting("C");
    const Transcript one = dictation("one"), two = dictation("two");
    setHistory({a, one, b, two, c});
    HistoryModel model(store(), HistoryKind::meetings);
    ModelLog log(model);

    // A meeting arrives at the top, as a finished recording does.
    store().updateLibrary(
        [](LibraryState& library) { library.history.insert(library.history.begin(), meeting("new")); });
    settle();
    // One is edited (notes written again), one deleted through the store.
    store().updateLibrary([](LibraryState& library) {
        library.history.edit(3, [](Transcript& entry) { entry.text = "B, notes"; });
    });
    settle();
    store().deleteTranscript(c);
    settle();
    EXPECT_EQ(texts(model), (std::vector<std::string>{"new", "A", "B, notes"}));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"inserted 0", "changed 2", "removed 3"}));
}

TEST_F(MeetingModelTest, DictationsAndOtherChangesOfTheStoreReachNoMeetingRow) {
    start();
    const Transcript a = meeting("A"), one = dictation("one");
    setHistory({a, one});
    HistoryModel model(store(), HistoryKind::meetings);
    ModelLog log(model);
    store().updateLibrary([](LibraryState& library) {
        library.history.insert(library.history.begin(), dictation("a dictation at the top"));
    });
    store().updateLibrary([](LibraryState& library) {
        library.history.edit(2, [](Transcript& entry) { entry.text = "one, edited"; });
    });
    store().updateLibrary(
        [](LibraryState& library) { library.settings.retainAudio = !library.settings.retainAudio; });
    store().setRecordingSeconds(12);
    settle();
    store().deleteTranscript(store().library().history[0]);
    settle();
    EXPECT_EQ(texts(model), std::vector<std::string>{"A"});
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

TEST_F(MeetingModelTest, TheSearchLooksInTheRawAndFinalTextButNotTheTitle) {
    start();
    setHistory({meeting("Budget review with finance", "", "Quarterly planning"), dictation("Budget for Dana"),
                meeting("Notes: hiring plan", "we talked about the hiring plan and Café Nord"),
                meeting("Standup  notes")});
    HistoryModel model(store(), HistoryKind::meetings);
    HistorySearch search(model);
    struct Case {
        const char* search;
        std::vector<std::string> found;
    } cases[] = {
        {"", {"Budget review with finance", "Notes: hiring plan", "Standup  notes"}},
        {"BUDGET", {"Budget review with finance"}}, // letter case is ignored; the dictation is not listed
        {"Quarterly planning", {}},                 // the title is not searched
        {"CAFÉ NORD", {"Notes: hiring plan"}},      // in the raw text, an accented capital folded
        {"cafe nord", {}},                          // accents count
        {"Notes:", {"Notes: hiring plan"}},         // in the final text
        {"  ", {"Standup  notes"}},                 // used as typed
        {"notes", {"Notes: hiring plan", "Standup  notes"}},
    };
    for (const Case& c : cases) {
        search.setSearch(QString::fromUtf8(c.search));
        EXPECT_EQ(texts(search), c.found) << c.search;
        for (std::size_t row = 0; row < c.found.size(); ++row)
            EXPECT_TRUE(historyEntryMatches(search.entry(static_cast<int>(row)), QString::fromUtf8(c.search),
                                            HistoryKind::meetings));
    }

    // A meeting whose notes now hold the search joins the results; one deleted leaves them.
    search.setSearch(QStringLiteral("decisions"));
    EXPECT_EQ(search.rowCount(), 0);
    ModelLog log(search);
    store().updateLibrary([](LibraryState& library) {
        library.history.edit(3, [](Transcript& entry) { entry.text = "Decisions: none"; });
    });
    settle();
    EXPECT_EQ(texts(search), std::vector<std::string>{"Decisions: none"});
    store().updateLibrary([](LibraryState& library) { library.history.erase(library.history.begin() + 3); });
    settle();
    EXPECT_EQ(search.rowCount(), 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"inserted 0", "removed 0"}));
}

// A meeting of some 12 KB: `text` followed by talk that none of the tests' searches finds; thirty of them are
// more than the main thread folds at once, so that their search runs in the background.
Transcript longMeeting(const std::string& text, std::string raw = "") {
    std::string talk;
    while (talk.size() < 12'000)
        talk += " and then we went over the figures once more";
    return meeting(text + talk, raw.empty() ? "" : raw + talk, text);
}

class BackgroundMeetingSearchTest : public MeetingModelTest {
protected:
    // Meetings whose titles say which they are, with dictations between them.
    void setMeetings(const std::vector<Transcript>& meetings) {
        std::vector<Transcript> history;
        for (const Transcript& entry : meetings) {
            history.push_back(entry);
            history.push_back(dictation("A dictation about the budget and the café"));
        }
        setHistory(std::move(history));
    }
    // The titles of the meetings that the search rule finds in the store's history now.
    std::vector<std::string> ruleFinds(const QString& search) {
        std::vector<std::string> result;
        for (const Transcript& entry : store().library().history)
            if (entry.isMeeting && historyEntryMatches(entry, search, HistoryKind::meetings))
                result.push_back(entry.title);
        return result;
    }
    static std::vector<std::string> titles(const HistorySearch& search) {
        std::vector<std::string> result;
        for (int row = 0; row < search.rowCount(); ++row)
            result.push_back(search.entry(row).title);
        return result;
    }
    bool settleSearch(const HistorySearch& search) {
        const bool done = settleUntil([&] { return !search.searching(); }, 60'000);
        settle(); // the rows of a look stopped too late would be shown by now
        return done;
    }
    // Thirty meetings, one in three mentioning the budget, one the café in the raw text.
    std::vector<Transcript> thirtyMeetings() {
        std::vector<Transcript> meetings;
        for (int i = 0; i < 30; ++i)
            meetings.push_back(longMeeting(std::to_string(i) + (i % 3 == 0 ? " Budget review" : " Standup"),
                                           i == 7 ? std::to_string(i) + " lunch at the CAFÉ Nord" : ""));
        return meetings;
    }
};

TEST_F(BackgroundMeetingSearchTest, ASearchSupersededByANewerKeystrokeEndsWithTheNewerRows) {
    start();
    setMeetings(thirtyMeetings());
    HistoryModel model(store(), HistoryKind::meetings);
    HistorySearch search(model);
    ModelLog log(search);

    search.setSearch(QStringLiteral("no meeting says this"));
    EXPECT_TRUE(search.searching());
    EXPECT_EQ(search.rowCount(), 30) << "the rows found before stay until the new ones are found";
    search.setSearch(QStringLiteral("budget"));
    EXPECT_EQ(search.search(), QStringLiteral("budget"));
    ASSERT_TRUE(settleSearch(search));
    EXPECT_EQ(titles(search), ruleFinds(QStringLiteral("budget")));
    EXPECT_EQ(search.rowCount(), 10);
    EXPECT_EQ(log.lines, std::vector<std::string>{"reset"}) << "the rows came in one update";

    // A newer search answered at once (a search erased back to the one shown, or one remembered) is never
    // overwritten by the older one still being looked for.
    log.lines.clear();
    search.setSearch(QStringLiteral("budgex"));
    EXPECT_TRUE(search.searching());
    search.setSearch(QStringLiteral("budget"));
    EXPECT_FALSE(search.searching());
    ASSERT_TRUE(settleSearch(search));
    EXPECT_EQ(titles(search), ruleFinds(QStringLiteral("budget")));
    search.setSearch(QStringLiteral("nobody says this"));
    search.setSearch(QString());
    EXPECT_FALSE(search.searching());
    ASSERT_TRUE(settleSearch(search));
    EXPECT_EQ(search.rowCount(), 30);
}

TEST_F(BackgroundMeetingSearchTest, ASearchClosedWhileItLooksLeavesNothingBehind) {
    start();
    setMeetings(thirtyMeetings());
    HistoryModel model(store(), HistoryKind::meetings);
    for (int i = 0; i < 20; ++i) {
        auto search = std::make_unique<HistorySearch>(model);
        search->setSearch(QStringLiteral("no meeting says this %1").arg(i));
        EXPECT_TRUE(search->searching());
        if (i % 2 == 1) // some looks are done and their rows on their way
            settleUntil([] { return false; }, i);
        search.reset(); // the page closed
        settle();
    }
    HistorySearch search(model);
    search.setSearch(QStringLiteral("budget"));
    ASSERT_TRUE(settleSearch(search));
    EXPECT_EQ(titles(search), ruleFinds(QStringLiteral("budget")));
}

TEST_F(BackgroundMeetingSearchTest, FindsWhatTheSearchRuleFinds) {
    start();
    std::vector<Transcript> meetings = thirtyMeetings();
    meetings.push_back(longMeeting("Ünïcode Cafe\u0301 Nord")); // an accent written as a combining mark
    meetings.push_back(longMeeting("Notes: hiring plan", "we talked about the hiring plan"));
    setMeetings(meetings);
    HistoryModel model(store(), HistoryKind::meetings);
    HistorySearch search(model);
    bool lookedInTheBackground = false;
    for (const char* typed : {"b", "bu", "BUDGET", "budget review", "café nord", "CAFÉ NORD", "cafe nord",
                              "ÜNÏCODE", "unicode", "hiring plan", "Notes:", "figures once", "no one said",
                              "", "  ", "A dictation", "Standup", "1 Standup", "Budget review and then"}) {
        const QString typedText = QString::fromUtf8(typed);
        search.setSearch(typedText);
        lookedInTheBackground = lookedInTheBackground || search.searching();
        ASSERT_TRUE(settleSearch(search)) << typed;
        EXPECT_EQ(titles(search), ruleFinds(typedText)) << typed;
    }
    EXPECT_TRUE(lookedInTheBackground);
}

TEST_F(BackgroundMeetingSearchTest, ChangesOfTheHistoryDuringASearchAreInItsRows) {
    start();
    setMeetings(thirtyMeetings());
    HistoryModel model(store(), HistoryKind::meetings);
    HistorySearch search(model);
    for (const auto& change : std::vector<std::function<void(LibraryState&)>>{
             [](LibraryState& library) { // a meeting that now holds the search
                 library.history.edit(2, [](Transcript& entry) { entry.text += " Decisions: none"; });
             },
             [](LibraryState& library) { // a meeting that held it deleted
                 library.history.erase(library.history.begin() +
                                       static_cast<std::ptrdiff_t>(library.history.size() - 1));
             },
             [](LibraryState& library) { // a meeting arriving at the top that holds it
                 library.history.insert(library.history.begin(), longMeeting("new: decisions made"));
             },
             [](LibraryState& library) { // the history reordered
                 std::vector<Transcript> reversed(library.history.begin(), library.history.end());
                 std::reverse(reversed.begin(), reversed.end());
                 library.history = std::move(reversed);
             }}) {
        search.setSearch(QString());
        store().updateLibrary(
            [](LibraryState& library) { library.history.push_back(longMeeting("decisions at the end")); });
        settle();
        search.setSearch(QStringLiteral("DECISIONS"));
        EXPECT_TRUE(search.searching());
        store().updateLibrary(change);
        ASSERT_TRUE(settleSearch(search));
        EXPECT_EQ(titles(search), ruleFinds(QStringLiteral("decisions")));
    }
}

TEST(MeetingSearchRule, ALongTranscriptIsSearchedAsItsWholeFoldedTextIs) {
    // The search folds a long text a piece at a time: a phrase anywhere, across any cut, is found as it is in
    // the whole text folded at once, and nothing else is.
    const auto wholeFolded = [](const std::string& text, const QString& search) {
        const auto fold = [](const QString& value) {
            return QLocale().toLower(value.normalized(QString::NormalizationForm_C));
        };
        return fold(QString::fromStdString(text)).contains(fold(search));
    };
    const std::string phrase = "Ünïcode Cafe\u0301 Nord"; // an accent written as a combining mark
    const QString searches[] = {
        QStringLiteral("ünïcode café nord"), QStringLiteral("CODE CAFÉ"),    QStringLiteral("é nord"),
        QStringLiteral("cafe nord"),         QStringLiteral("nord ünïcode"), QStringLiteral("d fill")};
    for (std::size_t at = 0; at <= 20000; at += 97) {
        std::string text;
        while (text.size() < at)
            text += "fill ";
        text.resize(at);
        text += phrase;
        while (text.size() < 20000 + phrase.size())
            text += " fill";
        Transcript meeting;
        meeting.isMeeting = true;
        meeting.raw = meeting.text = text;
        for (const QString& search : searches)
            EXPECT_EQ(historyEntryMatches(meeting, search, HistoryKind::meetings), wholeFolded(text, search))
                << "at " << at << ": " << search.toStdString();
        EXPECT_TRUE(historyEntryMatches(meeting, QStringLiteral("CAFÉ NORD"), HistoryKind::meetings)) << at;
        EXPECT_FALSE(historyEntryMatches(meeting, QStringLiteral("cafe nord"), HistoryKind::meetings)) << at;
    }
}

TEST(MeetingSearchRule, LetterCaseFoldsAsTheLocaleFoldsIt) {
    // Turkish lowers I to a dotless ı and Lithuanian Ì to i with two marks: a transcript of Latin-1 letters
    // is folded by the locale's rule, in a short text and in a long one folded piece by piece alike.
    const QLocale before;
    for (const QLocale& locale :
         {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Turkish, QLocale::Turkey),
          QLocale(QLocale::Lithuanian, QLocale::Lithuania)}) {
        QLocale::setDefault(locale);
        const auto wholeFolded = [](const std::string& text, const QString& search) {
            const auto fold = [](const QString& value) {
                return QLocale().toLower(value.normalized(QString::NormalizationForm_C));
            };
            return fold(QString::fromStdString(text)).contains(fold(search));
        };
        std::string fill;
        while (fill.size() < 3000)
            fill += " Ärger über ÎLE and ÿ fill";
        for (const std::string& text : {std::string("ISTANBUL, Ìsland and the CAFÉ ÀÞ×"),
                                        fill + " ISTANBUL, Ìsland and the CAFÉ ÀÞ×" + fill}) {
            Transcript meeting;
            meeting.isMeeting = true;
            meeting.raw = meeting.text = text;
            for (const char* search : {"istanbul", "ıstanbul", "ìsland", "i\u0307\u0300sland", "café àþ×",
                                       "ärger über île", "ISTANBUL", "Ìsland"})
                EXPECT_EQ(historyEntryMatches(meeting, QString::fromUtf8(search), HistoryKind::meetings),
                          wholeFolded(text, QString::fromUtf8(search)))
                    << locale.name().toStdString() << ", " << text.size() << " bytes: " << search;
        }
    }
    QLocale::setDefault(before);
}

} // namespace
} // namespace vellorquin::ui
