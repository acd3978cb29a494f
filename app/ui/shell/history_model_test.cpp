#include "app/core/app_store.h"
#include "app/ui/shell/history_model.h"
#include "app/ui/shell/shell_test_fixture.h"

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

// Every signal a model sends, in order, as one line each.
class ModelLog {
public:
    explicit ModelLog(QAbstractItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &context_,
                         [this](const QModelIndex& first, const QModelIndex& last) {
                             lines.push_back("changed " + rows(first.row(), last.row()));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             lines.push_back("inserted " + rows(first, last));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             lines.push_back("removed " + rows(first, last));
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &context_,
                         [this] { lines.push_back("reset"); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &context_,
                         [this] { lines.push_back("layout"); });
    }
    std::vector<std::string> lines;

private:
    static std::string rows(int first, int last) {
        return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
    }
    QObject context_;
};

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

TEST_F(HistoryModelTest, AnEditChangesOnlyTheEditedRow) {
    start();
    const Transcript a = dictation("A"), b = dictation("B"), c = dictation("C");
    setHistory({a, b, c});
    HistoryModel model(store());
    ModelLog log(model);
    store().updateLibrary([](LibraryState& library) { library.history[1].text = "B, edited"; });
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
    store().updateLibrary([](LibraryState& library) { library.history[0].text = "Lunch at the café."; });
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

} // namespace
} // namespace vellorquin::ui
