#include "app/ui/pages/snippet_card.h"
#include "app/ui/pages/snippets_view.h"
#include "app/ui/shell/page_test_fixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

class SnippetsViewTest : public PageTest {
protected:
    SnippetsView& page() { return show<SnippetsView>(SidebarPage::snippets); }

    // Snippets already saved in the library, shown on the page.
    SnippetsView& pageWith(std::vector<TextSnippet> snippets) {
        start();
        store().updateLibrary([&](LibraryState& l) { l.snippets = std::move(snippets); });
        saveNow();
        return page();
    }
};

TEST_F(SnippetsViewTest, NewSnippetSavesAnEmptyCardWhoseSaveIsDisabled) {
    SnippetsView& view = pageWith({});
    EXPECT_TRUE(view.cards().empty());
    view.newSnippetButton()->click();
    settle();
    ASSERT_EQ(view.cards().size(), 1u);
    SnippetCard& card = *view.cards()[0];
    EXPECT_TRUE(card.triggerField()->text().isEmpty());
    EXPECT_TRUE(card.expansionEditor()->toPlainText().isEmpty());
    EXPECT_EQ(card.triggerField()->placeholderText(), QStringLiteral("Spoken trigger"));
    EXPECT_FALSE(card.saveButton()->isEnabled());
    EXPECT_TRUE(card.removeButton()->isEnabled());
    ASSERT_EQ(savedLibrary()->snippets.size(), 1u) << "the empty snippet is in the file at once";
    EXPECT_EQ(savedLibrary()->snippets[0].id, card.id());
}

TEST_F(SnippetsViewTest, SaveNeedsATriggerBeyondWhiteSpaceAndAnyText) {
    SnippetsView& view = pageWith({TextSnippet{}});
    SnippetCard& card = *view.cards()[0];
    const struct {
        const char* trigger;
        const char* text;
        bool enabled;
    } cases[] = {
        {"", "", false},       {"   ", "Kind regards", false},
        {" \n\t", "x", false}, {"sig", "", false},
        {"sig", " ", true},    {"  my signature ", "Best,\nAna", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.trigger) + "|" + c.text);
        card.triggerField()->setText(QString::fromUtf8(c.trigger));
        card.expansionEditor()->setPlainText(QString::fromUtf8(c.text));
        settle();
        EXPECT_EQ(card.saveButton()->isEnabled(), c.enabled);
    }
    card.saveButton()->click();
    settle();
    EXPECT_EQ(savedLibrary()->snippets[0].trigger, "  my signature ") << "stored exactly as typed";
    EXPECT_EQ(savedLibrary()->snippets[0].text, "Best,\nAna");
}

TEST_F(SnippetsViewTest, SavingOneCardSavesTheEditsOfEveryCard) {
    TextSnippet first{platform::Uuid::random(), "sign off", "Best regards"};
    TextSnippet second{platform::Uuid::random(), "address", "1 Main Street"};
    SnippetsView& view = pageWith({first, second});
    ASSERT_EQ(view.cards().size(), 2u);
    view.cards()[0]->expansionEditor()->setPlainText(QStringLiteral("Kind regards"));
    view.cards()[1]->triggerField()->setText(QStringLiteral("home address"));
    settle();
    EXPECT_EQ(store().library().snippets[0].text, "Kind regards") << "edits reach the library at once";
    EXPECT_EQ(savedLibrary()->snippets[0].text, "Best regards") << "and wait for a save";

    view.cards()[1]->saveButton()->click();
    settle();
    const LibraryState saved = *savedLibrary();
    EXPECT_EQ(saved.snippets[0].text, "Kind regards");
    EXPECT_EQ(saved.snippets[1].trigger, "home address");
    EXPECT_EQ(store().error(), std::nullopt);
}

TEST_F(SnippetsViewTest, RemoveTakesTheSnippetOutAndSavesAtOnce) {
    TextSnippet only{platform::Uuid::random(), "sign off", "Best regards"};
    SnippetsView& view = pageWith({only});
    view.cards()[0]->removeButton()->click();
    settle();
    EXPECT_TRUE(view.cards().empty());
    EXPECT_TRUE(store().library().snippets.empty());
    EXPECT_TRUE(savedLibrary()->snippets.empty());
}

TEST_F(SnippetsViewTest, AFailedSaveKeepsTheEditsAndReportsTheError) {
    TextSnippet kept{platform::Uuid::random(), "sign off", "Best regards"};
    TextSnippet removed{platform::Uuid::random(), "address", "1 Main Street"};
    SnippetsView& view = pageWith({kept, removed});
    breakSaving();
    view.cards()[0]->expansionEditor()->setPlainText(QStringLiteral("Cheers"));
    settle();
    view.cards()[0]->saveButton()->click();
    finishSaves();
    EXPECT_EQ(store().error(), kSaveFailure);
    EXPECT_EQ(view.cards()[0]->expansionEditor()->toPlainText(), QStringLiteral("Cheers"));

    view.cards()[1]->removeButton()->click();
    settle();
    EXPECT_EQ(view.cards().size(), 1u) << "gone from the page";
    restoreSaving();
    EXPECT_EQ(savedLibrary()->snippets, (std::vector<TextSnippet>{kept, removed})) << "but still in the file";

    view.newSnippetButton()->click();
    settle();
    ASSERT_EQ(savedLibrary()->snippets.size(), 2u);
    EXPECT_EQ(savedLibrary()->snippets[0].text, "Cheers");
    EXPECT_EQ(savedLibrary()->snippets[1].trigger, "");
}

TEST_F(SnippetsViewTest, ACardFollowsChangesMadeElsewhereAndKeepsItsFields) {
    TextSnippet snippet{platform::Uuid::random(), "sign off", "Best regards"};
    SnippetsView& view = pageWith({snippet});
    QLineEdit* trigger = view.cards()[0]->triggerField();
    trigger->setCursorPosition(3);
    store().updateLibrary([](LibraryState& l) {
        l.snippets[0].text = "Changed elsewhere";
        l.snippets.insert(l.snippets.begin(), TextSnippet{platform::Uuid::random(), "first", "One"});
    });
    settle();
    ASSERT_EQ(view.cards().size(), 2u);
    EXPECT_EQ(view.cards()[1]->triggerField(), trigger) << "the same card, now second";
    EXPECT_EQ(trigger->cursorPosition(), 3);
    EXPECT_EQ(view.cards()[1]->expansionEditor()->toPlainText(), QStringLiteral("Changed elsewhere"));
    EXPECT_EQ(view.cards()[0]->triggerField()->text(), QStringLiteral("first"));
}

} // namespace
} // namespace vellorquin::ui
