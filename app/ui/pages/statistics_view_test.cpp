#include "app/core/app_store.h"
#include "app/ui/pages/statistics_view.h"
#include "app/ui/shell/page_test_fixture.h"

#include <QComboBox>

namespace vellorquin::ui {
namespace {

constexpr double kDay = 24 * 3600;

class StatisticsViewTest : public PageTest {
protected:
    // Entries of "today" share one instant, so that they fall on one calendar day whenever the test runs.
    const platform::Date today = platform::Date::now().adding(-3600);

    Transcript entry(double daysAgo, std::string raw, std::string text, double duration) const {
        Transcript made;
        made.date = today.adding(-daysAgo * kDay);
        made.raw = std::move(raw);
        made.text = std::move(text);
        made.duration = duration;
        return made;
    }
    QStringList figuresFor(StatisticsView& view, int period) {
        view.periodPicker()->setCurrentIndex(view.periodPicker()->findData(period));
        return view.figures();
    }
};

TEST_F(StatisticsViewTest, AnEmptyHistoryShowsZeroForEveryPeriod) {
    start();
    StatisticsView view(store(), 30);
    EXPECT_EQ(view.periodPicker()->currentText(), QStringLiteral("30 days"));
    for (int period : {7, 30, 0})
        EXPECT_EQ(figuresFor(view, period), QStringList({"0", "0", "0", "0"})) << period;
}

TEST_F(StatisticsViewTest, CountsFinishedTranscriptsOfThePeriod) {
    start();
    store().updateLibrary([this](LibraryState& library) {
        library.history = {
            entry(0, "one", "Send  the\nreport, today", 119),  // 4 words, 1 minute 59 s
            entry(0, "two", "Call Dana.", -1),                 // an unknown duration adds no audio
            entry(3, "", "Awaiting words here", 600),          // no recognition: not counted at all
            entry(20, "three", "Ship the beta on Friday", 61), // 5 words
            entry(400, "four", "", 3600),                      // an empty final text has no words
        };
        library.history.edit(3, [](Transcript& entry) { entry.isMeeting = true; }); // meetings count too
    });
    StatisticsView view(store(), 7);
    settle();
    EXPECT_EQ(figuresFor(view, 7), QStringList({"2", "6", "1", "1"})) << "119 s read as 1 minute";
    EXPECT_EQ(figuresFor(view, 30), QStringList({"3", "11", "3", "2"}));
    EXPECT_EQ(figuresFor(view, 0), QStringList({"4", "11", "63", "3"}));

    // New transcripts count as soon as the history changes.
    store().updateLibrary(
        [this](LibraryState& library) { library.history.push_back(entry(0, "five", "twelve", 1)); });
    settle();
    EXPECT_EQ(view.figures(), QStringList({"5", "12", "63", "3"}));
}

} // namespace
} // namespace vellorquin::ui
