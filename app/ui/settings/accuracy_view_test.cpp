#include "app/ui/settings/accuracy_view.h"
#include "app/ui/shell/page_test_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <unicode/locid.h>

namespace vellorquin::ui {
namespace {

class AccuracyViewTest : public PageTest {
protected:
    AccuracyViewTest() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    ~AccuracyViewTest() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(kept_, status);
    }
    AccuracyView& page() { return show<AccuracyView>(SidebarPage::accuracy); }

private:
    icu::Locale kept_ = icu::Locale::getDefault();
};

TEST_F(AccuracyViewTest, TheRateFollowsEveryKeystrokeWhileTheReferenceHoldsAnything) {
    AccuracyView& view = page();
    const struct {
        const char* reference;
        const char* hypothesis;
        const char* shown; // nullptr: no result row
    } cases[] = {
        {"", "", nullptr},
        {"", "anything at all", nullptr},
        {"Hello, World!", "hello world", "0.0%"},
        {"word", "", "100.0%"},
        {"one two three four five six seven eight", "one two three four five six seven ate", "12.5%"},
        {"one two", "one extra two extra extra", "150.0%"},
        {"a b", "a b c d e f", "200.0%"},
        {"   ", "", "0.0%"},
        {"   ", "words", "100.0%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " | " + c.hypothesis);
        view.referenceEditor()->setPlainText(QString::fromUtf8(c.reference));
        view.hypothesisEditor()->setPlainText(QString::fromUtf8(c.hypothesis));
        EXPECT_EQ(view.resultRow()->isHidden(), c.shown == nullptr);
        if (c.shown) {
            EXPECT_EQ(view.rateLabel()->text(), QString::fromUtf8(c.shown));
        }
    }
}

TEST_F(AccuracyViewTest, EachKeystrokeRecomputes) {
    AccuracyView& view = page();
    view.referenceEditor()->setPlainText(QStringLiteral("one two"));
    view.hypothesisEditor()->setPlainText(QStringLiteral("one"));
    EXPECT_EQ(view.rateLabel()->text(), QStringLiteral("50.0%"));
    view.hypothesisEditor()->moveCursor(QTextCursor::End);
    view.hypothesisEditor()->insertPlainText(QStringLiteral(" two"));
    EXPECT_EQ(view.rateLabel()->text(), QStringLiteral("0.0%"));
}

// The texts and their rate outlive a visit to another page, and nothing is written.
TEST_F(AccuracyViewTest, TheTextsOutliveThePageAndNothingIsSaved) {
    page().referenceEditor()->setPlainText(QStringLiteral("one two"));
    page().hypothesisEditor()->setPlainText(QStringLiteral("one"));
    store().setPage(SidebarPage::home);
    settle();
    AccuracyView& again = page();
    EXPECT_EQ(again.referenceEditor()->toPlainText(), QStringLiteral("one two"));
    EXPECT_EQ(again.hypothesisEditor()->toPlainText(), QStringLiteral("one"));
    EXPECT_EQ(again.rateLabel()->text(), QStringLiteral("50.0%"));
    EXPECT_FALSE(savedLibrary().has_value()) << "the lab writes nothing";
}

TEST_F(AccuracyViewTest, TabReachesBothEditorsInOrderAndEachIsNamed) {
    AccuracyView& view = page();
    const std::vector<QWidget*> expected{view.referenceEditor(), view.hypothesisEditor()};
    EXPECT_EQ(tabWalk(view), expected);
    EXPECT_EQ(accessibleName(view.referenceEditor()), QStringLiteral("Reference transcript"));
    EXPECT_EQ(accessibleName(view.hypothesisEditor()), QStringLiteral("Model transcript"));
}

} // namespace
} // namespace vellorquin::ui
