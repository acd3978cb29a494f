#include "app/ui/pages/error_log_view.h"
#include "app/ui/shell/page_test_fixture.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

using ErrorsPage = PageTest;

TEST_F(ErrorsPage, ListsNewestFirstAndClears) {
    ErrorLogView& page = show<ErrorLogView>(SidebarPage::errors);
    EXPECT_FALSE(page.emptyState()->isHidden());
    EXPECT_FALSE(page.clearButton()->isEnabled());

    store().setError("First failure");
    store().setError("  Second failure\n");
    store().setError("   ");
    settle();
    EXPECT_EQ(page.shownMessages(),
              (QStringList{QStringLiteral("Second failure"), QStringLiteral("First failure")}));
    EXPECT_TRUE(page.emptyState()->isHidden());
    page.clearButton()->click();
    settle();
    EXPECT_TRUE(store().errorEvents().empty());
    EXPECT_EQ(store().error(), std::nullopt);
    EXPECT_TRUE(page.shownMessages().isEmpty());
    EXPECT_FALSE(page.emptyState()->isHidden());
}

// While recording the store changes about ten times a second; text the user is selecting to copy stays
// selected through those changes, and through a new entry arriving above it.
TEST_F(ErrorsPage, ASelectionInAnEntrySurvivesChangesElsewhereAndNewEntries) {
    ErrorLogView& page = show<ErrorLogView>(SidebarPage::errors);
    store().setError("The microphone could not be opened.");
    settle();
    ASSERT_EQ(page.messageLabels().size(), 1U);
    const QPointer<QLabel> message = page.messageLabels().front();
    ASSERT_TRUE(message->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    message->setSelection(4, 10);
    ASSERT_EQ(message->selectedText(), QStringLiteral("microphone"));

    for (int tick = 1; tick <= 20; ++tick) {
        store().setIsRecording(true);
        store().setRecordingSeconds(tick * 0.1);
        store().setMeter(static_cast<float>(tick % 7) / 7.0F);
        store().setStatus(tick % 2 == 0 ? "Recording" : "Listening");
        settle();
    }
    ASSERT_FALSE(message.isNull());
    EXPECT_EQ(page.messageLabels(), std::vector<QLabel*>{message.data()});
    EXPECT_EQ(message->selectedText(), QStringLiteral("microphone"));

    store().setError("The provider did not answer.");
    settle();
    EXPECT_EQ(page.shownMessages(), (QStringList{QStringLiteral("The provider did not answer."),
                                                 QStringLiteral("The microphone could not be opened.")}));
    ASSERT_FALSE(message.isNull());
    EXPECT_EQ(page.messageLabels().back(), message.data());
    EXPECT_EQ(message->selectedText(), QStringLiteral("microphone"));
}

} // namespace
} // namespace vellorquin::ui
